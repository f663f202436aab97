#ifndef VKR_TESTS_DSP_FIRTESTSUPPORT_H
#define VKR_TESTS_DSP_FIRTESTSUPPORT_H

// Shared pieces of the FIR and resampler tests: oracle output as float lines, block-split
// runners and bit-for-bit comparison.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <locale>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/VKRException.h"
#include "dsp/DSPContext.h"
#include "dsp/Filter.h"
#include "support/Oracle.h"

namespace vkr::test {

inline std::shared_ptr<DSPContext> firContext() { return std::make_shared<DSPContext>(); }

// Every line the oracle printed, as numbers.
inline std::vector<std::vector<double>> oracleLines(const std::string& script,
                                                    const std::string& args) {
    std::istringstream all(runOracle(script, args));
    std::vector<std::vector<double>> lines;
    std::string text;
    while (std::getline(all, text)) {
        std::istringstream in(text);
        in.imbue(std::locale::classic());
        std::vector<double> values;
        double v;
        while (in >> v)
            values.push_back(v);
        lines.push_back(values);
    }
    return lines;
}

inline std::vector<float> floats(const std::vector<double>& values) {
    return std::vector<float>(values.begin(), values.end());
}

inline std::uint32_t bitsOf(float v) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

inline void expectBitsEqual(const std::vector<float>& actual, const std::vector<float>& expected,
                            const std::string& what) {
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (std::size_t i = 0; i < actual.size(); ++i)
        ASSERT_EQ(bitsOf(actual[i]), bitsOf(expected[i]))
            << what << " at " << i << ": " << actual[i] << " vs " << expected[i];
}

inline void expectNear(const std::vector<float>& actual, const std::vector<double>& expected,
                       double tolerance, const std::string& what) {
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (std::size_t i = 0; i < actual.size(); ++i)
        ASSERT_NEAR(actual[i], expected[i], tolerance) << what << " at " << i;
}

// Runs input through f's own-buffer form in blocks of the given lengths (repeated until the
// input is used up); outputsPer(n) is the number of outputs of an n-sample block.
template <typename OutputCount>
std::vector<float> runBlocks(Filter& f, const std::vector<float>& input,
                             const std::vector<std::size_t>& lengths, OutputCount outputsPer) {
    std::vector<float> out;
    std::vector<float> scratch;
    std::size_t at = 0;
    for (std::size_t k = 0; at < input.size(); ++k) {
        std::size_t n = std::min(lengths[k % lengths.size()], input.size() - at);
        scratch.assign(input.begin() + static_cast<long>(at), input.begin() + static_cast<long>(at + n));
        std::vector<float*> inputs{scratch.data()};
        f.process(inputs, n);
        const float* y = f.getResult(0);
        out.insert(out.end(), y, y + outputsPer(n));
        at += n;
    }
    return out;
}

} // namespace vkr::test

#endif
