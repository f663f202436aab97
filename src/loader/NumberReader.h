#ifndef VKR_LOADER_NUMBERREADER_H
#define VKR_LOADER_NUMBERREADER_H

namespace vkr {

// The lenient number readings of the model loader, with the overflow test the C library
// calls leave out (atoi's result is undefined for a value that does not fit an int).
class NumberReader {
public:
    NumberReader() = delete;

    // Decimal integer read the way atoi reads it: leading white space and one sign skipped,
    // digits up to the first other character, 0 when there is no digit. Returns false when
    // the digits do not fit an int; value is then saturated to the nearest int.
    static bool readInt(const char* text, int& value);

    // Leading floating-point number as strtod reads it in the C locale; 0 without one.
    static double readDouble(const char* text);
};

} // namespace vkr

#endif
