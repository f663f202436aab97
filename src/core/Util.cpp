/*
 * Turns property text into numbers, flags and lists without depending on the process locale. The
 * function objects and the list splitters both go through atofC or atoiC for numbers, so single
 * values and list entries are read by the same rules. Text that holds no number gives 0 rather
 * than an error.
 */
#include "core/Util.h"

#include <boost/tokenizer.hpp>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <locale.h>

namespace vkr {

namespace {

// A fixed set of characters, because isspace may accept others under another locale.
bool isCSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The C locale, made once; strtod_l with it reads "0.5" as 0.5 under any LC_NUMERIC.
locale_t cLocale() {
    static locale_t loc = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

// An existing vector is cleared and refilled in place, so other holders of the same pointer see
// the new contents. With separator ";" the text "1;;2" gives two tokens, since char_separator
// drops empty ones.
template <typename T, typename Convert>
void split(const std::string& text, const std::string& separators,
           std::shared_ptr<std::vector<T>>& out, Convert convert) {
    if (!out)
        out = std::make_shared<std::vector<T>>();
    out->clear();
    boost::char_separator<char> sep(separators.c_str());
    boost::tokenizer<boost::char_separator<char>> tokens(text, sep);
    for (const auto& token : tokens)
        out->push_back(convert(token));
}

} // namespace

double Util::atofC(const char* text) {
    locale_t loc = cLocale();
    // newlocale can fail; strtod then reads by the process locale.
    if (loc == static_cast<locale_t>(nullptr))
        return std::strtod(text, nullptr);
    return strtod_l(text, nullptr, loc);
}

int Util::atoiC(const char* text) {
    int value = 0;
    readInt(text, value);
    return value;
}

bool Util::readInt(const char* text, int& value) {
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
        // After saturation the remaining digits are stepped over without arithmetic, so a long run
        // of digits cannot overflow magnitude.
        if (fits) {
            magnitude = magnitude * 10 + (*p - '0');
            if (magnitude > limit) {
                magnitude = limit;
                fits = false;
            }
        }
    }
    // "-2147483648" reaches its limit exactly and fits; "2147483648" is cut to 2147483647 and
    // returns false.
    value = static_cast<int>(negative ? -magnitude : magnitude);
    return fits;
}

std::function<float(const std::string&)> Util::strToScalar = [](const std::string& text) {
    return static_cast<float>(Util::atofC(text.c_str()));
};

std::function<int(const std::string&)> Util::strToInt = [](const std::string& text) {
    return Util::atoiC(text.c_str());
};

// The match is exact: "True", "1" and " true" all give false.
std::function<bool(const std::string&)> Util::strToBool = [](const std::string& text) {
    return text == "true";
};

std::function<std::string(const std::string&)> Util::strToString = [](const std::string& text) {
    return text;
};

void Util::splitStringIntoScalarVector(const std::string& text, const std::string& separators,
                                       std::shared_ptr<std::vector<float>>& out) {
    split(text, separators, out,
          [](const std::string& token) { return static_cast<float>(atofC(token.c_str())); });
}

void Util::splitStringIntoStringVector(const std::string& text, const std::string& separators,
                                       std::shared_ptr<std::vector<std::string>>& out) {
    split(text, separators, out, [](const std::string& token) { return token; });
}

} // namespace vkr
