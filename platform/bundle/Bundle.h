#ifndef VKR_PLATFORM_BUNDLE_BUNDLE_H
#define VKR_PLATFORM_BUNDLE_BUNDLE_H

// Where the plug-in's own files are: a folder named "resources" beside the binary (shared
// object or executable) that holds this code, found with dladdr. Linked into the plug-in, that
// is the folder of the plug-in's .so wherever the host loaded it from; linked into a program,
// the program's folder.
//
// Resources are asked for by plain file name ("background.png", "room.wav"): a name that is
// empty, holds '/', '\\' or a NUL character, or holds ".." anywhere, is refused, so no name
// can reach outside the resources folder.
//
// Every function answers with an empty text when there is no answer; none throws for want of
// a file. Each call looks again (no cache), so files added later are found.

#include <string>

namespace vkr {
namespace bundle {

// Absolute path, without a trailing '/', of the folder holding the binary this code is in
// (symbolic links resolved); empty when it cannot be found.
std::string codeFolder();

// codeFolder() + "/resources"; empty when codeFolder() is. The folder need not exist.
std::string resourcesFolder();

// Whether name is a plain file name as described above.
bool isPlainName(const std::string& name);

// folder + "/" + name when name is plain and that path is a regular file (or a link to one);
// empty otherwise.
std::string resourcePathIn(const std::string& folder, const std::string& name);

// resourcePathIn(resourcesFolder(), name).
std::string resourcePath(const std::string& name);

} // namespace bundle
} // namespace vkr

#endif
