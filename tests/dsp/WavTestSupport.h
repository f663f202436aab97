#ifndef VKR_TESTS_DSP_WAVTESTSUPPORT_H
#define VKR_TESTS_DSP_WAVTESTSUPPORT_H

// Shared pieces of the WAV reader and wave convolver tests: WAV bytes built chunk by chunk,
// and files written into a scratch folder or the program's resources folder.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/ScratchFolder.h"

namespace vkr::test {

inline std::string le16(std::uint16_t v) {
    return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}

inline std::string le32(std::uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }

// A chunk with its size field; pad adds the byte that follows an odd-sized body.
inline std::string chunk(const std::string& id, const std::string& body, bool pad = true) {
    return id + le32(static_cast<std::uint32_t>(body.size())) + body +
           (pad && body.size() % 2 ? std::string(1, '\0') : std::string());
}

// The 16-byte body of a plain format chunk.
inline std::string fmtBody(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate,
                           std::uint16_t bits) {
    const std::uint16_t align = static_cast<std::uint16_t>(channels * bits / 8);
    return le16(tag) + le16(channels) + le32(rate) + le32(rate * align) + le16(align) + le16(bits);
}

// The 40-byte body of an extensible format chunk with the given sub-format tag.
inline std::string extensibleBody(std::uint16_t subFormat, std::uint16_t channels,
                                  std::uint32_t rate, std::uint16_t bits,
                                  std::uint16_t extSize = 22) {
    return fmtBody(0xFFFE, channels, rate, bits) + le16(extSize) + le16(bits) + le32(0) +
           le16(subFormat) + std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
}

inline std::string riff(const std::string& chunks) {
    return "RIFF" + le32(static_cast<std::uint32_t>(4 + chunks.size())) + "WAVE" + chunks;
}

inline std::string pcm16(const std::vector<std::int16_t>& samples, std::uint16_t channels = 1,
                         std::uint32_t rate = 48000) {
    std::string data;
    for (std::int16_t s : samples)
        data += le16(static_cast<std::uint16_t>(s));
    return riff(chunk("fmt ", fmtBody(1, channels, rate, 16)) + chunk("data", data));
}

inline std::string float32Wav(const std::vector<float>& samples, std::uint32_t rate,
                              std::uint16_t channels = 1) {
    std::string data;
    for (float s : samples) {
        std::uint32_t bits;
        std::memcpy(&bits, &s, sizeof bits);
        data += le32(bits);
    }
    return riff(chunk("fmt ", fmtBody(3, channels, rate, 32)) + chunk("data", data));
}

inline void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

// A file in the resources folder beside the test program, under a name no other test
// process uses, removed at the end.
class Resource {
public:
    Resource(const std::string& stem, const std::string& extension, const std::string& bytes)
        : name(stem + "-" + std::to_string(getpid()) + "." + extension),
          path(programFolder() + "/resources/" + name) {
        std::filesystem::create_directories(programFolder() + "/resources");
        writeFile(path, bytes);
    }
    ~Resource() { std::remove(path.c_str()); }

    std::string name;
    std::string path;
};

} // namespace vkr::test

#endif
