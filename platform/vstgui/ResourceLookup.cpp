#include "vstgui/ResourceLookup.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <mutex>

namespace VSTGUI {

namespace {

std::mutex overrideMutex;
std::string overrideFolder;

// The file of the shared object or executable this function was linked into.
std::string moduleFile() {
    Dl_info info{};
    std::string file;
    if (dladdr(reinterpret_cast<void*>(&moduleFile), &info) != 0 && info.dli_fname)
        file = info.dli_fname;
    // The main program may be reported by the name it was started with.
    if (file.find('/') == std::string::npos) {
        char buffer[PATH_MAX];
        ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
        if (n <= 0)
            return std::string();
        file.assign(buffer, static_cast<size_t>(n));
    }
    char resolved[PATH_MAX];
    if (realpath(file.c_str(), resolved))
        file = resolved;
    return file;
}

} // namespace

bool isPlainResourceName(const std::string& name) {
    return !name.empty() && name.find_first_of(std::string("/\\\0", 3)) == std::string::npos &&
           name.find("..") == std::string::npos;
}

std::string getResourceFolder() {
    {
        std::lock_guard<std::mutex> lock(overrideMutex);
        if (!overrideFolder.empty())
            return overrideFolder;
    }
    std::string file = moduleFile();
    size_t slash = file.rfind('/');
    std::string folder = slash == std::string::npos ? std::string(".") : file.substr(0, slash);
    return folder + "/resources/";
}

void setResourceFolder(const std::string& folder) {
    std::lock_guard<std::mutex> lock(overrideMutex);
    overrideFolder = folder;
    if (!overrideFolder.empty() && overrideFolder.back() != '/')
        overrideFolder += '/';
}

std::string resourcePath(const std::string& name) {
    if (!isPlainResourceName(name))
        return std::string();
    return getResourceFolder() + name;
}

} // namespace VSTGUI
