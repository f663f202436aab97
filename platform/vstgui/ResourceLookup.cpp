/*
 * Builds picture paths from a folder and a checked file name. The folder is the process-wide
 * override if one is set, else the bundle's. A mutex guards the override, and readers get a copy
 * made under it.
 */
#include "vstgui/ResourceLookup.h"

#include "bundle/Bundle.h"

#include <mutex>

namespace VSTGUI {

namespace {

std::mutex overrideMutex;
std::string overrideFolder;

} // namespace

bool isPlainResourceName(const std::string& name) {
    return vkr::bundle::isPlainName(name);
}

std::string getResourceFolder() {
    {
        std::lock_guard<std::mutex> lock(overrideMutex);
        if (!overrideFolder.empty())
            return overrideFolder;
    }
    // Never the current folder: that is the host's, and pictures come from the plug-in's own.
    const std::string folder = vkr::bundle::resourcesFolder();
    return folder.empty() ? std::string() : folder + "/";
}

void setResourceFolder(const std::string& folder) {
    std::lock_guard<std::mutex> lock(overrideMutex);
    overrideFolder = folder;
    // Paths are made by plain joining, so "art" is kept as "art/" and knob.png becomes
    // art/knob.png. The empty test comes first because back() on an empty string is undefined.
    if (!overrideFolder.empty() && overrideFolder.back() != '/')
        overrideFolder += '/';
}

std::string resourcePath(const std::string& name) {
    const std::string folder = getResourceFolder();
    if (folder.empty() || !isPlainResourceName(name))
        return std::string();
    return folder + name;
}

} // namespace VSTGUI
