/*
 * Loads a whole plug-in resource into memory. The constructor checks the name, builds a path in
 * the resources folder from its first two parts, and passes the opened file to FileBytes. Each
 * step throws on failure, so a constructed reader holds the complete data and its size.
 */
#include "dsp/DllResourceReader.h"

#include <cerrno>

#include "bundle/Bundle.h"
#include "core/Util.h"
#include "core/VKRException.h"
#include "dsp/FileBytes.h"

namespace vkr {

std::string DllResourceReader::GetPluginBundle() { return bundle::resourcesFolder(); }

DllResourceReader::DllResourceReader(const std::string& resource) {
    if (!bundle::isPlainName(resource))
        throw InvalidArgumentException("DllResourceReader: Invalid resource name " + resource);
    std::shared_ptr<std::vector<std::string>> parts;
    Util::splitStringIntoStringVector(resource, ".", parts);
    if (!parts || parts->size() < 2)
        throw VKRException("Cannot locate resource " + resource);
    const std::string folder = GetPluginBundle();
    if (folder.empty())
        throw VKRException("Could Not Locate bundle.");
    const std::string path = bundle::resourcePathIn(folder, (*parts)[0] + "." + (*parts)[1]);
    if (path.empty())
        throw VKRException("Cannot locate resource " + resource);
    FileBytes::Handle file = FileBytes::open(path);
    if (!file) {
        // Copied at once, because building the message could overwrite errno.
        const int reason = errno;
        throw VKRException("Cannot read file: " + path + " Error: " + toString(reason));
    }
    fileSize = FileBytes::readAll(file.get(), path, "DllResourceReader", data);
}

} // namespace vkr
