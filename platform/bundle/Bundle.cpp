#include "bundle/Bundle.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>

namespace vkr {
namespace bundle {

namespace {

// The canonical absolute form of path; empty when it does not resolve.
std::string resolved(const char* path) {
    std::unique_ptr<char, decltype(&std::free)> full(realpath(path, nullptr), &std::free);
    return full ? std::string(full.get()) : std::string();
}

// The file of the binary that holds this function.
std::string binaryPath() {
    Dl_info info{};
    link_map* map = nullptr;
    if (dladdr1(reinterpret_cast<void*>(&binaryPath), &info, reinterpret_cast<void**>(&map),
                RTLD_DL_LINKMAP) == 0)
        return std::string();
    // The main program has an empty name in its link map and dladdr gives its invocation
    // name, which may be relative to a folder left long ago; the kernel knows its file.
    if (!map || !map->l_name || map->l_name[0] == '\0')
        return resolved("/proc/self/exe");
    return resolved(map->l_name);
}

} // namespace

std::string codeFolder() {
    const std::string path = binaryPath();
    const std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos)
        return std::string();
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string resourcesFolder() {
    const std::string folder = codeFolder();
    if (folder.empty())
        return std::string();
    return folder == "/" ? std::string("/resources") : folder + "/resources";
}

bool isPlainName(const std::string& name) {
    return !name.empty() && name.find_first_of(std::string("/\\\0", 3)) == std::string::npos &&
           name.find("..") == std::string::npos;
}

std::string resourcePathIn(const std::string& folder, const std::string& name) {
    if (folder.empty() || !isPlainName(name))
        return std::string();
    const std::string path = folder + "/" + name;
    struct stat status {};
    if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::string();
    return path;
}

std::string resourcePath(const std::string& name) {
    return resourcePathIn(resourcesFolder(), name);
}

} // namespace bundle
} // namespace vkr
