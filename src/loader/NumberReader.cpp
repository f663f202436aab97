/*
 * Forwards the loader's number readings to Util, reading a null double text as empty.
 */
#include "loader/NumberReader.h"

#include "core/Util.h"

namespace vkr {

bool NumberReader::readInt(const char* text, int& value) { return Util::readInt(text, value); }

double NumberReader::readDouble(const char* text) { return Util::atofC(text ? text : ""); }

} // namespace vkr
