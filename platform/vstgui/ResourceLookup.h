#ifndef VKR_PLATFORM_VSTGUI_RESOURCELOOKUP_H
#define VKR_PLATFORM_VSTGUI_RESOURCELOOKUP_H

#include <string>

// Where the kit finds its pictures. Every picture load goes through resourcePath, so pointing
// the kit at another lookup means changing this one function.

namespace VSTGUI {

// True for a plain file name: not empty, and no '/', '\\', ".." or NUL in it.
bool isPlainResourceName(const std::string& name);

// The folder pictures are read from, ending in '/': the one set by setResourceFolder, else
// "resources/" beside the shared object or executable that holds the kit's code
// (platform/bundle); empty when that cannot be found.
std::string getResourceFolder();

// Reads pictures from folder from now on (tests); an empty text restores the default.
void setResourceFolder(const std::string& folder);

// The path of the picture called name, or an empty text when name is not a plain name or
// there is no folder.
std::string resourcePath(const std::string& name);

} // namespace VSTGUI

#endif
