/*
 * Opens the path before reading it, so a file that cannot be opened and one that cannot be read
 * are refused separately.
 */
#include "dsp/FileReader.h"

#include "core/VKRException.h"
#include "dsp/FileBytes.h"

namespace vkr {

FileReader::FileReader(const std::string& path) {
    FileBytes::Handle file = FileBytes::open(path);
    if (!file)
        throw VKRException("Cannot find file with name: " + path);
    fileSize = FileBytes::readAll(file.get(), path, "FileReader", data);
}

} // namespace vkr
