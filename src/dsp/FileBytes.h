#ifndef VKR_DSP_FILEBYTES_H
#define VKR_DSP_FILEBYTES_H

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace vkr {

// Reading a whole file into memory, for the file and resource readers.
class FileBytes {
public:
    // Larger files are refused: far above any impulse response (minutes of stereo audio),
    // far below what would strain the memory of a plug-in host.
    static constexpr long long maxFileSize = 64LL << 20;

    using Handle = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

    FileBytes() = delete;

    // The file at path opened for reading as raw bytes, when it is a regular file (a FIFO or
    // a device could block or never end); an empty handle otherwise, with errno set.
    static Handle open(const std::string& path);

    // Reads the whole of file into a new zero-filled vector and returns its size. A length
    // that cannot be found, 0, above maxFileSize, or a short read is refused with owner's
    // message (VKRException); bytes is then unchanged.
    static long long readAll(std::FILE* file, const std::string& path, const std::string& owner,
                             std::shared_ptr<std::vector<char>>& bytes);
};

} // namespace vkr

#endif
