#ifndef VKR_DSP_INTEGERPREFIX_H
#define VKR_DSP_INTEGERPREFIX_H

#include <string>

namespace vkr {

// The integer at the start of text: an optional sign, then decimal digits; 0 when there are
// no digits. A magnitude beyond int comes back as -1, which every caller refuses as an index.
inline long long integerPrefix(const std::string& text) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > 0x7fffffffLL)
            return -1;
    }
    return negative ? -value : value;
}

} // namespace vkr

#endif
