#include "loader/NumberReader.h"

#include <climits>

#include "core/Util.h"

namespace vkr {

namespace {

bool isCSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

bool NumberReader::readInt(const char* text, int& value) {
    value = 0;
    if (!text)
        return true;
    const char* p = text;
    while (isCSpace(*p))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    // Magnitude limit: INT_MAX, or INT_MAX + 1 for a negative number.
    const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
    long long magnitude = 0;
    bool fits = true;
    for (; *p >= '0' && *p <= '9'; ++p) {
        if (fits) {
            magnitude = magnitude * 10 + (*p - '0');
            if (magnitude > limit) {
                magnitude = limit;
                fits = false;
            }
        }
    }
    value = static_cast<int>(negative ? -magnitude : magnitude);
    return fits;
}

double NumberReader::readDouble(const char* text) { return Util::atofC(text ? text : ""); }

} // namespace vkr
