/*
 * Checks the WAV reader from three sides: files written by sox and read from disk, byte strings
 * built in memory, and resources looked up beside the program. Parsing and reading are separate
 * steps, so a case first runs init, on a byte vector or through a reader class, and then reads
 * samples into an StkFrames buffer. Damaged headers are expected to fail in init, bad samples and
 * unsuitable buffers in read. Refusals are compared by their whole message text, so rewording a
 * message in the reader breaks these tests.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ElementTestSupport.h"
#include "WavTestSupport.h"
#include "core/VKRException.h"
#include "dsp/AudioFileRead.h"
#include "dsp/DllResourceReader.h"
#include "dsp/FileBytes.h"
#include "dsp/FileReader.h"
#include "support/Oracle.h"

using namespace vkr;
using namespace vkr::test;

namespace {

// Runs init on a shared copy of the bytes, so header cases need no file on disk. An exception from
// init passes through to the caller, which is what parseMessage relies on.
std::unique_ptr<stk::AudioFileRead> parsed(const std::string& bytes) {
    auto file = std::make_unique<stk::AudioFileRead>("memory");
    auto data = std::make_shared<std::vector<char>>(bytes.begin(), bytes.end());
    file->init(data, data->size());
    return file;
}

// Sizes the buffer for the whole file and flattens it into one list, the channels of a frame side
// by side. getFileSize counts frames, not bytes, so init must have succeeded before the call.
std::vector<double> readAll(stk::AudioFileRead& file, bool normalise = true) {
    stk::StkFrames frames(static_cast<unsigned int>(file.getFileSize()), file.getChannels());
    file.read(frames, 0, normalise);
    std::vector<double> out;
    for (std::size_t i = 0; i < frames.size(); ++i)
        out.push_back(frames[i]);
    return out;
}

// Only parses and reads no samples, so a message returned from here comes from init.
std::string parseMessage(const std::string& bytes) {
    return messageOf([&] { parsed(bytes); });
}

// What sox reports for one file. The samples are interleaved and number frames * channels.
struct SoxFile {
    std::string name;
    unsigned int channels;
    float rate;
    unsigned long frames;
    std::vector<double> samples;
};

// Parses the script's output as words: FILE, name, channels, rate, frames, then one number per
// sample. Since the stream splits at white space, a file name must not contain any. The classic
// locale keeps the decimal point a point whatever the global locale is.
std::vector<SoxFile> soxFiles(const std::string& folder) {
    std::istringstream out(runOracle("wav_files.py", "'" + folder + "'"));
    out.imbue(std::locale::classic());
    std::vector<SoxFile> files;
    std::string word;
    while (out >> word) {
        // The sample count comes from the header words, so a count that disagrees with the numbers
        // that follow puts the stream out of step. It shows up here as a word other than FILE.
        if (word != "FILE")
            throw std::runtime_error("wav_files.py: unexpected output " + word);
        SoxFile f;
        out >> f.name >> f.channels >> f.rate >> f.frames;
        f.samples.resize(f.frames * f.channels);
        for (double& s : f.samples)
            out >> s;
        files.push_back(f);
    }
    return files;
}

} // namespace

// Every format sox writes, read back sample for sample as sox reads it.
TEST(AudioFileRead, ReadsEveryFormatSoxWrites) {
    ScratchFolder folder;
    const std::vector<SoxFile> files = soxFiles(folder.path());
    // Keyed by the file names the script reports. 8-bit files are unsigned on disk but are
    // reported as STK_SINT8.
    const std::map<std::string, unsigned long> types = {
        {"u8_mono", stk::Stk::STK_SINT8},       {"s16_stereo", stk::Stk::STK_SINT16},
        {"s24_mono", stk::Stk::STK_SINT24},     {"s32_stereo", stk::Stk::STK_SINT32},
        {"f32_mono", stk::Stk::STK_FLOAT32},    {"f64_stereo", stk::Stk::STK_FLOAT64},
        {"s16_three", stk::Stk::STK_SINT16},    {"odd_before_fmt", stk::Stk::STK_SINT16},
        {"odd_after_fmt", stk::Stk::STK_SINT16}};
    // The loop visits only the files that were delivered, so without this check a file the script
    // left out would go unnoticed.
    ASSERT_EQ(files.size(), types.size());
    for (const SoxFile& f : files) {
        SCOPED_TRACE(f.name);
        stk::AudioFileRead file(folder.file(f.name + ".wav"));
        file.init<FileReader>();
        EXPECT_TRUE(file.isWav());
        EXPECT_EQ(file.getDataType(), types.at(f.name));
        EXPECT_EQ(file.getChannels(), f.channels);
        EXPECT_EQ(file.getFileRate(), f.rate);
        // Fatal on a mismatch, because the loop below indexes the sox samples by the number of
        // samples read here.
        ASSERT_EQ(file.getFileSize(), f.frames);
        const std::vector<double> samples = readAll(file);
        for (std::size_t i = 0; i < samples.size(); ++i)
            ASSERT_NEAR(samples[i], f.samples[i], 1e-7 + 1e-7 * std::fabs(f.samples[i])) << i;
    }
}

TEST(AudioFileRead, ConvertsSamplesNormalisedOrNot) {
    // 8-bit WAV samples are stored with an offset of 128: 0x80 is 0, 0xFF is 127 and 0x00 is -128.
    // The explicit length 3 is needed because the literal holds a zero byte, which would otherwise
    // end the string.
    const std::string u8 = riff(chunk("fmt ", fmtBody(1, 1, 8000, 8)) +
                                chunk("data", std::string("\x80\xFF\x00", 3)));
    const std::string s16 = pcm16({-32768, 32767, 1});
    // Three little-endian 24-bit samples: 00 00 80 is -8388608, FF FF 7F is 8388607 and 01 00 00
    // is 1. The most negative value fails to come out right if the top byte is not sign-extended.
    const std::string s24 =
        riff(chunk("fmt ", extensibleBody(1, 1, 8000, 24)) +
             chunk("data", std::string("\x00\x00\x80\xFF\xFF\x7F\x01\x00\x00", 9)));
    // 0x80000000 is the most negative 32-bit value and 1 << 30 is half of full scale. Both are
    // powers of two in magnitude, so a float holds them exactly.
    const std::string s32 =
        riff(chunk("fmt ", fmtBody(1, 1, 8000, 32)) + chunk("data", le32(0x80000000u) + le32(1u << 30)));
    // Takes the bit pattern of the double through memcpy, then writes the low 32 bits before the
    // high ones, as a little-endian file stores them.
    std::uint64_t tenth;
    const double d = 0.1;
    std::memcpy(&tenth, &d, sizeof tenth);
    const std::string f64 = riff(chunk("fmt ", fmtBody(3, 1, 8000, 64)) +
                                 chunk("data", le32(tenth & 0xFFFFFFFFu) + le32(tenth >> 32)));
    struct Case {
        std::string bytes;
        std::vector<double> normalised, raw;
    };
    // Integer formats are divided by 2^(bits - 1) when normalised, for example 32767 / 32768.
    // These quotients are exact in float, so the comparison needs no tolerance. Float files give
    // the same values either way, and -3.5 is neither scaled nor clipped. The 64-bit case expects
    // 0.1 rounded to float, so a double loses precision on its way through.
    const std::vector<Case> cases = {
        {u8, {0.0, 127.0 / 128.0, -1.0}, {0.0, 127.0, -128.0}},
        {s16, {-1.0, 32767.0 / 32768.0, 1.0 / 32768.0}, {-32768.0, 32767.0, 1.0}},
        {s24, {-1.0, 8388607.0 / 8388608.0, 1.0 / 8388608.0}, {-8388608.0, 8388607.0, 1.0}},
        {s32, {-1.0, 0.5}, {-2147483648.0, 1073741824.0}},
        {f64, {static_cast<float>(0.1)}, {static_cast<float>(0.1)}},
        {float32Wav({0.25f, -3.5f}, 8000), {0.25, -3.5}, {0.25, -3.5}},
    };
    for (const Case& c : cases) {
        auto file = parsed(c.bytes);
        EXPECT_EQ(readAll(*file, true), c.normalised);
        EXPECT_EQ(readAll(*file, false), c.raw);
    }

    // From a start frame, cut at the end of the file; the buffer takes the file's rate.
    auto file = parsed(pcm16({1, 2, 3, 4, 5, 6}, 2, 22050));
    // Both frames are filled with 2.0 beforehand to show which ones are written. The file has six
    // samples in two channels, that is three frames, so only one frame is left from start frame 2.
    stk::StkFrames frames(2.0, 2, 2);
    file->read(frames, 2, false);
    EXPECT_EQ(frames.dataRate(), 22050.0);
    EXPECT_EQ(frames[0], 5.0);
    EXPECT_EQ(frames[1], 6.0);
    EXPECT_EQ(frames[2], 2.0); // beyond the file: untouched
}

// Damaged headers end in the message of the step that failed, without looping, seeking
// backwards or allocating from a size the file does not hold.
TEST(AudioFileRead, RefusesMalformedFilesWithTheirMessages) {
    // A sound fmt chunk, reused wherever the damage lies further on in the file.
    const std::string fmt16 = chunk("fmt ", fmtBody(1, 1, 8000, 16));
    const std::string samples("\x01\x00\x02\x00", 4);
    const std::string data = chunk("data", samples);
    // The same 16 bytes without the chunk header, to be cut short or put behind a false size.
    const std::string shortFmt = fmtBody(1, 1, 8000, 16);
    struct Case {
        const char* what;
        std::string bytes;
        std::string message;
    };
    // The cases follow the parser through the file: RIFF header, chunks before fmt, the fmt
    // fields, chunks after it, then data. A size of 0xFFFFFFF8 is -8 as a signed number, and
    // skipping -8 bytes after the 8-byte chunk header would land on the same chunk again.
    // 0xFFFFFFFF is odd, and rounding it up to an even size in 32 bits would wrap to 0. Tags and
    // channel counts are reported as signed 16-bit values, so 0xFFFE appears as -2.
    const std::vector<Case> cases = {
        {"5 bytes", "RIFF\x01", "AudioFileRead: Error while reading header. 5"},
        {"not RIFF", "RIFX" + le32(4) + "WAVE", "AudioFileRead: File is not a wav file."},
        {"not WAVE", "RIFF" + le32(4) + "AVI ", "AudioFileRead: File is not a wav file."},
        {"header only", riff(""), "AudioFileRead 150 Error while trying to read from the stream."},
        {"cut size before fmt", riff("JUNK\x01"),
         "AudioFileRead 154 Error while trying to read from the stream."},
        {"size 0xFFFFFFF8 before fmt", riff("JUNK" + le32(0xFFFFFFF8u) + fmt16 + data),
         "AudioFileRead: 159 Error while trying to set position."},
        {"no fmt", riff(chunk("JUNK", "ab")), "AudioFileRead::getWavInfo Error while trying to read id."},
        {"fmt of 14 bytes", riff(chunk("fmt ", shortFmt.substr(0, 14)) + data),
         "AudioFileRead::getWavInfo Invalid fmt chunk size 14"},
        {"extensible fmt of 18 bytes", riff(chunk("fmt ", fmtBody(0xFFFE, 1, 8000, 16) + le16(0)) + data),
         "AudioFileRead::getWavInfo Invalid fmt chunk size 18"},
        {"extSize 0", riff(chunk("fmt ", extensibleBody(1, 1, 8000, 16, 0)) + data),
         "AudioFileRead::getWavInfo Invalid extSize 0"},
        {"tag 2", riff(chunk("fmt ", fmtBody(2, 1, 8000, 4)) + data),
         "Unsupported data format type: 2"},
        {"sub-format 0xFFFE", riff(chunk("fmt ", extensibleBody(0xFFFE, 1, 8000, 16)) + data),
         "Unsupported data format type: -2"},
        {"12-bit PCM", riff(chunk("fmt ", fmtBody(1, 1, 8000, 12)) + data),
         "AudioFileRead: 12 bits per sample with data format 1 are not supported."},
        {"16-bit float", riff(chunk("fmt ", fmtBody(3, 1, 8000, 16)) + data),
         "AudioFileRead: 16 bits per sample with data format 3 are not supported."},
        {"0 channels", riff(chunk("fmt ", fmtBody(1, 0, 8000, 16)) + data),
         "AudioFileRead::getWavInfo Invalid number of channels 0"},
        {"-1 channels", riff(chunk("fmt ", fmtBody(1, 0xFFFF, 8000, 16)) + data),
         "AudioFileRead::getWavInfo Invalid number of channels -1"},
        {"rate 0", riff(chunk("fmt ", fmtBody(1, 1, 0, 16)) + data),
         "AudioFileRead::getWavInfo Invalid sampling rate 0"},
        {"negative rate", riff(chunk("fmt ", fmtBody(1, 1, 0x80000000u, 16)) + data),
         "AudioFileRead::getWavInfo Invalid sampling rate -2147483648"},
        {"cut in fmt", riff("fmt " + le32(16) + shortFmt.substr(0, 3)),
         "AudioFileRead::getWavInfo Error while trying to read temp."},
        {"cut before rate", riff("fmt " + le32(16) + shortFmt.substr(0, 6)),
         "AudioFileRead::getWavInfo Error while trying to read srate."},
        {"huge fmt", riff("fmt " + le32(0xFFFFFFF0u) + shortFmt + data),
         "AudioFileRead: 281 Error while trying to set position."},
        {"no data", riff(fmt16 + chunk("LIST", "abc")),
         "AudioFileRead::getWavInfo Error while trying to read id."},
        {"size 0xFFFFFFFF after fmt", riff(fmt16 + "LIST" + le32(0xFFFFFFFFu) + data),
         "AudioFileRead: 303 Error while trying to set position."},
        {"cut id after fmt", riff(fmt16 + "LIS"),
         "AudioFileRead::getWavInfo Error while trying to read id."},
        {"cut chunk size after fmt", riff(fmt16 + "LIST\x01"),
         "AudioFileRead::getWavInfo Error while trying to read chunkSize."},
        {"cut data size", riff(fmt16 + "data\x01"),
         "AudioFileRead::getWavInfo Error while trying to read bytes."},
        {"data beyond the end", riff(fmt16 + "data" + le32(1000) + samples),
         "AudioFileRead::getWavInfo Data chunk of 1000 bytes runs past the end of the file: 4 "
         "bytes follow."},
        {"data of 4 GiB", riff(fmt16 + "data" + le32(0xFFFFFFFFu)),
         "AudioFileRead::getWavInfo Data chunk of 4294967295 bytes runs past the end of the "
         "file: 0 bytes follow."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseMessage(c.bytes), c.message) << c.what;

    // Parsing does not look at sample values, so this file opens normally and the refusal comes
    // from read. The message counts from 0, hence Sample 1 for the second value.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    auto withNan = parsed(float32Wav({0.5f, nan}, 8000));
    EXPECT_EQ(messageOf([&] { readAll(*withNan); }),
              "AudioFileRead::read: Sample 1 is not a finite number.");
    // The exponent field 0x7FE is 2046, less the bias of 1023 gives 2^1023. That is finite as a
    // double but overflows to infinity as a float.
    std::string huge = le32(0) + le32(0x7FE00000u); // 2^1023, beyond float
    auto tooLarge = parsed(riff(chunk("fmt ", fmtBody(3, 1, 8000, 64)) + chunk("data", huge)));
    EXPECT_EQ(messageOf([&] { readAll(*tooLarge); }),
              "AudioFileRead::read: Sample 0 is not a finite number.");

    // Two stereo frames. Each buffer below breaks one rule: no frames, one channel instead of two,
    // or a suitable shape with a start frame past the end.
    auto stereo = parsed(pcm16({1, 2, 3, 4}, 2));
    stk::StkFrames none(0, 2), mono(1, 1), two(1, 2);
    EXPECT_EQ(messageOf([&] { stereo->read(none); }),
              "AudioFileRead::read: StkFrames buffer size is zero ... no data read!");
    EXPECT_EQ(messageOf([&] { stereo->read(mono); }),
              "AudioFileRead::read: StkFrames argument has incompatible number of channels!");
    EXPECT_EQ(messageOf([&] { stereo->read(two, 3); }),
              "AudioFileRead::read: Start frame 3 lies beyond the 2 frames of the file.");
    // Without init the missing file is reported, not the buffer's zero channels.
    stk::AudioFileRead unopened("x");
    stk::StkFrames one(1, 0);
    EXPECT_EQ(messageOf([&] { unopened.read(one); }),
              "AudioFileRead::read: No WAV file has been read.");
}

TEST(AudioFileRead, FileReaderRefusesWhatIsNotAWholeRegularFile) {
    ScratchFolder folder;
    const std::string missing = folder.file("missing.wav");
    const std::string empty = folder.file("empty.wav");
    const std::string fifo = folder.file("fifo.wav");
    const std::string large = folder.file("large.wav");
    writeFile(empty, "");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    {
        const int fd = ::open(large.c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        // One byte over the limit, so the case tests the exact boundary: 67108864 + 1.
        ASSERT_EQ(ftruncate(fd, FileBytes::maxFileSize + 1), 0); // sparse: no disk used
        ::close(fd);
    }
    const std::vector<std::pair<std::string, std::string>> cases = {
        {missing, "Cannot find file with name: " + missing},
        {folder.path(), "Cannot find file with name: " + folder.path()},
        {fifo, "Cannot find file with name: " + fifo}, // refused without waiting for a writer
        {empty, "FileReader: Empty file " + empty},
        {large, "FileReader: File too large " + large + ": 67108865 bytes, at most 67108864 are read."},
    };
    // The constructor itself must refuse, so no reader object exists for a bad path.
    for (const auto& c : cases)
        EXPECT_EQ(messageOf([&] { FileReader reader(c.first); }), c.second);

    const std::string wav = folder.file("ok.wav");
    writeFile(wav, pcm16({7, -7}));
    FileReader reader(wav);
    // 12 bytes of RIFF header, 24 of fmt chunk, 8 of data chunk header and two 16-bit samples make
    // 48.
    EXPECT_EQ(reader.getFileSize(), 48);
    ASSERT_EQ(reader.getDataVector()->size(), 48u);
    stk::AudioFileRead file(wav);
    file.init<FileReader>();
    EXPECT_EQ(readAll(file, false), (std::vector<double>{7.0, -7.0}));
}

// Resources sit in the "resources" folder beside the program that holds the reader.
TEST(AudioFileRead, DllResourceReaderFindsPlainNamesBesideTheProgram) {
    EXPECT_EQ(DllResourceReader::GetPluginBundle(), programFolder() + "/resources");
    Resource ir("room", "wav", pcm16({100, -200}));
    stk::AudioFileRead file(ir.name);
    file.init<DllResourceReader>();
    EXPECT_EQ(readAll(file, false), (std::vector<double>{100.0, -200.0}));

    // Only the first two parts of a dotted name count.
    Resource dotted("take", "v2", pcm16({5}));
    stk::AudioFileRead byParts(dotted.name + ".wav");
    byParts.init<DllResourceReader>();
    EXPECT_EQ(readAll(byParts, false), (std::vector<double>{5.0}));

    // Names with either kind of slash, or starting with two dots, are refused as invalid. A plain
    // name that matches no file gets the other message, which tells a forbidden name from an
    // absent one.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"../" + ir.name, "DllResourceReader: Invalid resource name ../" + ir.name},
        {"sub/" + ir.name, "DllResourceReader: Invalid resource name sub/" + ir.name},
        {"sub\\" + ir.name, "DllResourceReader: Invalid resource name sub\\" + ir.name},
        {"..wav", "DllResourceReader: Invalid resource name ..wav"},
        {"", "DllResourceReader: Invalid resource name "},
        {"room", "Cannot locate resource room"},
        {".wav", "Cannot locate resource .wav"},
        {"nothing-here.wav", "Cannot locate resource nothing-here.wav"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(messageOf([&] { DllResourceReader reader(c.first); }), c.second) << c.first;
}
