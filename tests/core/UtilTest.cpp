/*
 * Pins down how text becomes values and back: single converters, list splitters, the parseProperty
 * forms that combine them with a property map, and number formatting. Malformed text does not
 * raise an error; a converter reads the leading part it understands, or yields zero or false. A
 * missing key leaves the target alone and either returns false or throws the error object the
 * caller supplied. The last test repeats the number cases under a comma-decimal locale, which is
 * process-wide state and has to be put back afterwards.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <locale>

#include "core/Util.h"
#include "core/VKRException.h"

using namespace vkr;

TEST(Exceptions, CarryTheirMessageAndAreNotStandardExceptions) {
    EXPECT_EQ(VKRException().getMessage(), "");
    EXPECT_EQ(InvalidArgumentException("a").getMessage(), "a");
    EXPECT_EQ(OperationNotSupportedException(std::string("b")).getMessage(), "b");
    // A handler for std::exception will not catch these; callers need one for VKRException.
    EXPECT_FALSE((std::is_base_of_v<std::exception, VKRException>));
    try {
        throw InvalidArgumentException("x");
    } catch (const VKRException& e) {
        EXPECT_EQ(e.getMessage(), "x");
    }
}

// Each text goes through all four converters. "1e3x" is 1000 as a scalar, but 1 as an integer
// because reading stops at the 'e'. "2.9" is truncated, not rounded, and only the exact text
// "true" gives true.
TEST(Converters, Table) {
    struct Case { const char* text; float scalar; int integer; bool boolean; };
    const Case cases[] = {
        {"", 0.0f, 0, false},
        {" 2.5", 2.5f, 2, false},
        {"1e3x", 1000.0f, 1, false},
        {"2.9", 2.9f, 2, false},
        {"-3", -3.0f, -3, false},
        {"abc", 0.0f, 0, false},
        {"true", 0.0f, 0, true},
        {"TRUE", 0.0f, 0, false},
        {"true ", 0.0f, 0, false},
        {"1", 1.0f, 1, false},
        // Beyond int, where atoi's result is undefined, the reading saturates.
        {"99999999999", 99999999999.0f, 2147483647, false},
        {"-2147483649", -2147483649.0f, -2147483647 - 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Util::strToScalar(c.text), c.scalar);
        EXPECT_EQ(Util::strToInt(c.text), c.integer);
        EXPECT_EQ(Util::strToBool(c.text), c.boolean);
        EXPECT_EQ(Util::strToString(c.text), c.text);
    }
}

TEST(Splitters, TokensSeparatorsAndRefill) {
    struct Case { const char* text; const char* seps; std::vector<float> expected; };
    const Case cases[] = {
        {"1|2||3|", "|", {1, 2, 3}},
        {"", "|", {}},
        {"|", "|", {}},
        {"1;2|3", "|;", {1, 2, 3}},
        {"0.5|0.25|2", "|", {0.5f, 0.25f, 2}},
        {"1|2", "", {}},  // one token "1|2": atof reads 1
    };
    // Longer than any expected result, so leftover nines would reveal a splitter that overwrites
    // without emptying first.
    auto list = std::make_shared<std::vector<float>>(std::vector<float>{9, 9, 9, 9});
    auto* same = list.get();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Util::splitStringIntoScalarVector(c.text, c.seps, list);
        // The caller's vector is refilled in place; other holders of the same pointer see the new
        // values.
        EXPECT_EQ(list.get(), same);
        std::vector<float> expected = c.expected;
        // The table's {} for the row without separators is a placeholder, replaced here by the
        // real expectation.
        if (std::string(c.seps).empty())
            expected = {1};
        EXPECT_EQ(*list, expected);
    }

    std::shared_ptr<std::vector<std::string>> strings;  // empty handle: a vector is made
    Util::splitStringIntoStringVector("a|b||c", "|", strings);
    ASSERT_TRUE(strings);
    EXPECT_EQ(*strings, (std::vector<std::string>{"a", "b", "c"}));
    // Without separators the whole text is one token, and it replaces the three strings from the
    // previous call.
    Util::splitStringIntoStringVector("a|b", "", strings);
    EXPECT_EQ(*strings, (std::vector<std::string>{"a|b"}));
}

TEST(ParseProperty, OptionalAndRequiredForms) {
    PropertyMap map{{"Gain", "0.5"}, {"Letters", "abc"}, {"Items", "x|y"}, {"List", "1|2"}};
    // A recognisable start value shows that a missing key leaves the target untouched.
    float f = 7.0f;
    EXPECT_FALSE(parseProperty(map, "Missing", f, Util::strToScalar));
    EXPECT_EQ(f, 7.0f);
    // The return value reports that the key exists, not that its text was a number: "abc" returns
    // true and overwrites f with 0.
    EXPECT_TRUE(parseProperty(map, "Letters", f, Util::strToScalar));
    EXPECT_EQ(f, 0.0f);
    EXPECT_TRUE(parseProperty(map, "Gain", f, Util::strToScalar));
    EXPECT_EQ(f, 0.5f);

    std::string s;
    EXPECT_TRUE(parseProperty(map, "Letters", s, Util::strToString));
    EXPECT_EQ(s, "abc");
    // Starts as true so that the change to false, read from "0.5", is visible.
    bool b = true;
    EXPECT_TRUE(parseProperty(map, "Gain", b, Util::strToBool));
    EXPECT_FALSE(b);
    double d = 0;
    EXPECT_TRUE(parseProperty(map, "Gain", d, std::function<double(const std::string&)>(strToNumber<double>)));
    EXPECT_EQ(d, 0.5);

    // The required form throws the root class, even for a derived error object.
    int i = 3;
    try {
        parseProperty(map, "Missing", i, Util::strToInt, InvalidArgumentException("no key. Elem name=x"));
        // The derived handler must stand before the root one, which would otherwise catch
        // everything. The error is passed as its root class, so the derived type is sliced off
        // while the message survives.
        FAIL();
    } catch (const InvalidArgumentException&) {
        FAIL() << "must throw the root class";
    } catch (const VKRException& e) {
        EXPECT_EQ(e.getMessage(), "no key. Elem name=x");
    }
    EXPECT_EQ(i, 3);

    std::shared_ptr<std::vector<float>> list;
    EXPECT_FALSE(parseProperty(map, "Missing", list, "|", Splitter<float>(Util::splitStringIntoScalarVector)));
    EXPECT_TRUE(parseProperty(map, "List", list, "|", Splitter<float>(Util::splitStringIntoScalarVector)));
    EXPECT_EQ(*list, (std::vector<float>{1, 2}));
    std::shared_ptr<std::vector<std::string>> items;
    parseProperty(map, "Items", items, "|", Splitter<std::string>(Util::splitStringIntoStringVector),
                  VKRException("missing"));
    EXPECT_EQ(*items, (std::vector<std::string>{"x", "y"}));
    EXPECT_THROW(parseProperty(map, "Nope", items, "|",
                               Splitter<std::string>(Util::splitStringIntoStringVector),
                               VKRException("missing")),
                 VKRException);

    // "Gain" exists, so the converter really is called, and calling an empty std::function throws.
    std::function<float(const std::string&)> empty;
    EXPECT_THROW(parseProperty(map, "Gain", f, empty), std::bad_function_call);
}

TEST(StrToNumberAndToString, Table) {
    EXPECT_EQ(strToNumber<int>("12abc"), 12);
    EXPECT_EQ(strToNumber<int>("abc"), 0);
    EXPECT_EQ(strToNumber<double>("  3.5"), 3.5);
    EXPECT_EQ(strToNumber<float>("0.25"), 0.25f);

    EXPECT_EQ(toString(1.0), "1");
    EXPECT_EQ(toString(4.0), "4");
    EXPECT_EQ(toString(0.25), "0.25");
    // Six significant digits are kept, so a million already switches to exponent form, and
    // 1234567.0 becomes "1.23457e+06" in the locale test.
    EXPECT_EQ(toString(1e6), "1e+06");
    EXPECT_EQ(toString(1e-10), "1e-10");
    EXPECT_EQ(toString(-1L), "-1");
    EXPECT_EQ(toString(static_cast<short>(-2)), "-2");
    EXPECT_EQ(toString(static_cast<unsigned short>(2)), "2");
    EXPECT_EQ(toString(7LL), "7");
    EXPECT_EQ(toString(8UL), "8");
    EXPECT_EQ(toString(0.5f), "0.5");
}

// A host may set a locale whose decimal separator is a comma.
TEST(Locale, NumbersReadAndWrittenAsInTheCLocale) {
    // Systems spell the same locale differently. setlocale returns null for a name it lacks, and
    // the loop stops at the first that works.
    const char* names[] = {"de_DE.UTF-8", "de_DE.utf8"};
    const char* set = nullptr;
    for (const char* n : names)
        if ((set = std::setlocale(LC_ALL, n)))
            break;
    if (!set)
        GTEST_SKIP() << "de_DE.UTF-8 locale not installed";
    // Changes the C++ global locale as well, which newly created streams pick up. A reader that
    // followed it would stop at the '.' in "0.5" and return 0.
    std::locale previous = std::locale::global(std::locale(set));
    EXPECT_EQ(Util::strToScalar("0.5"), 0.5f);
    std::shared_ptr<std::vector<float>> list;
    Util::splitStringIntoScalarVector("0.5|1.25", "|", list);
    EXPECT_EQ(*list, (std::vector<float>{0.5f, 1.25f}));
    EXPECT_EQ(strToNumber<double>("0.5"), 0.5);
    EXPECT_EQ(toString(0.5), "0.5");
    EXPECT_EQ(toString(1234567.0), "1.23457e+06");
    // Both settings outlive the test, so they are restored to keep later tests in this process
    // unaffected.
    std::locale::global(previous);
    std::setlocale(LC_ALL, "C");
}
