// Feeds arbitrary bytes to the WAV reader twice: as bytes in memory and as a file fetched by
// the file reader. Both must give the same answer; every failure must end in a VKRException;
// every sample read must be finite. What the reader takes is then loaded into a wave
// convolver, which must run a block to finite outputs. Any other exception, crash, leak,
// hang or undefined behaviour is a finding.
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/VKRException.h"
#include "dsp/AudioFileRead.h"
#include "dsp/DSPContext.h"
#include "dsp/FileReader.h"
#include "dsp/WaveConvolver.h"

namespace {

std::string scratch;

void removeScratch() { std::remove(scratch.c_str()); }

// One scratch file per fuzzing process, removed at exit.
const std::string& scratchPath() {
    if (scratch.empty()) {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/vkr-wavfuzz-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        const int fd = mkstemp(name.data());
        if (fd < 0)
            std::abort();
        close(fd);
        scratch = name.data();
        std::atexit(removeScratch);
    }
    return scratch;
}

struct Outcome {
    std::string message;
    unsigned long frames = 0;
    unsigned int channels = 0;
    float rate = 0.0f;
    std::vector<double> samples;

    bool operator==(const Outcome& o) const {
        return message == o.message && frames == o.frames && channels == o.channels &&
               rate == o.rate && samples == o.samples;
    }
};

// Parses file (already fetched by parse) and reads at most 4096 frames of it.
template <typename Parse>
Outcome readWith(Parse parse) {
    Outcome outcome;
    try {
        stk::AudioFileRead file(scratchPath());
        parse(file);
        outcome.frames = file.getFileSize();
        outcome.channels = file.getChannels();
        outcome.rate = file.getFileRate();
        const unsigned long frames = outcome.frames < 4096 ? outcome.frames : 4096;
        stk::StkFrames buffer(static_cast<unsigned int>(frames), outcome.channels);
        file.read(buffer, outcome.frames - frames, true);
        for (std::size_t i = 0; i < buffer.size(); ++i) {
            if (!std::isfinite(buffer[i]))
                std::abort();
            outcome.samples.push_back(buffer[i]);
        }
    } catch (const vkr::VKRException& e) {
        outcome.message = e.getMessage();
    }
    return outcome;
}

void convolve(const Outcome& accepted) {
    // Keep each input quick: long or far-resampled responses add nothing the reader sees.
    const double resampled = static_cast<double>(accepted.frames) * 48000.0 / accepted.rate;
    if (resampled > 65536.0)
        return;
    auto context = std::make_shared<vkr::DSPContext>();
    vkr::WaveConvolver convolver;
    try {
        convolver.init("fuzz", {{"ImpulseResponses", scratchPath()}, {"Location", "File"},
                                {"MaxIRSize", "2048"}, {"Scale", "true"}}, context);
        convolver.setBlockSize(64);
        convolver.setSamplingRate(48000.0f);
    } catch (const vkr::VKRException&) {
        return;
    }
    std::vector<float> x(64, 0.5f);
    std::vector<float*> in{x.data()};
    convolver.process(in, 64);
    for (int i = 0; i < 64; ++i)
        if (!std::isfinite(convolver.getResult(0)[i]))
            std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto bytes = std::make_shared<std::vector<char>>(data, data + size);
    const Outcome fromMemory = readWith([&](stk::AudioFileRead& f) { f.init(bytes, size); });
    if (size == 0)
        return 0; // the file reader refuses an empty file before any parsing
    FILE* out = std::fopen(scratchPath().c_str(), "wb");
    if (!out || std::fwrite(data, 1, size, out) != size || std::fclose(out) != 0)
        std::abort();
    const Outcome fromFile = readWith([](stk::AudioFileRead& f) { f.init<vkr::FileReader>(); });
    if (!(fromMemory == fromFile))
        std::abort();
    if (fromMemory.message.empty())
        convolve(fromMemory);
    return 0;
}
