#ifndef VKR_TESTS_SUPPORT_SCRATCHFOLDER_H
#define VKR_TESTS_SUPPORT_SCRATCHFOLDER_H

// Where tests put and find files: a scratch folder of their own, and the folder of the running
// test program.

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace vkr::test {

// A new folder in the temporary directory ($TMPDIR, else /tmp), removed with everything in it.
// Its path has its symbolic links resolved, so it compares equal to the paths that code under
// test resolves.
class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "vkr-test-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("cannot make a scratch folder " + pattern);
        folder = std::filesystem::canonical(pattern).string();
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& path() const { return folder; }
    std::string file(const std::string& name) const { return folder + "/" + name; }

private:
    std::string folder;
};

// The folder of the running test program, symbolic links resolved.
inline std::string programFolder() {
    return std::filesystem::canonical("/proc/self/exe").parent_path().string();
}

} // namespace vkr::test

#endif
