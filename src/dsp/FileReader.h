#ifndef VKR_DSP_FILEREADER_H
#define VKR_DSP_FILEREADER_H

#include <memory>
#include <string>
#include <vector>

namespace vkr {

// Fetches a whole file from disk into memory in its constructor (at most
// FileBytes::maxFileSize bytes of a regular file); every failure is a VKRException.
class FileReader {
public:
    explicit FileReader(const std::string& path);
    ~FileReader() = default;

    long long getFileSize() const { return fileSize; }
    std::shared_ptr<std::vector<char>>& getDataVector() { return data; }

private:
    std::shared_ptr<std::vector<char>> data;
    long long fileSize = 0;
};

} // namespace vkr

#endif
