// A shared object holding the bundle layer: the bundle test loads it from a folder of its
// own and asks where it is.
#include <string>

#include "bundle/Bundle.h"

extern "C" __attribute__((visibility("default"))) const char* vkrBundleProbeCodeFolder() {
    static std::string folder;
    folder = vkr::bundle::codeFolder();
    return folder.c_str();
}

extern "C" __attribute__((visibility("default"))) const char* vkrBundleProbeResource(
    const char* name) {
    static std::string path;
    path = vkr::bundle::resourcePath(name);
    return path.c_str();
}
