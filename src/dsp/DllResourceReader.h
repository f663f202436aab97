#ifndef VKR_DSP_DLLRESOURCEREADER_H
#define VKR_DSP_DLLRESOURCEREADER_H

#include <memory>
#include <string>
#include <vector>

namespace vkr {

// Fetches a whole resource of the plug-in into memory in its constructor. A resource is a
// file in the "resources" folder beside the library that holds this code (bundle/Bundle.h).
//
// The name is split at '.': the first part names the resource, the second its extension,
// further parts are ignored ("room.wav" is the file room.wav; "a.b.wav" is the file a.b). A
// name that is not a plain file name (holding '/', '\\' or ".."), or that has fewer than two
// parts, is refused. Every failure is a VKRException; the checks of FileReader apply.
class DllResourceReader {
public:
    explicit DllResourceReader(const std::string& name);
    ~DllResourceReader() = default;

    long long getFileSize() const { return fileSize; }
    std::shared_ptr<std::vector<char>>& getDataVector() { return data; }

    // The folder the resources are looked up in; empty when the library cannot be located.
    static std::string GetPluginBundle();

private:
    std::shared_ptr<std::vector<char>> data;
    long long fileSize = 0;
};

} // namespace vkr

#endif
