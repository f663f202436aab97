#ifndef VKR_TESTS_DSP_RECURSIVEFILTERSUPPORT_H
#define VKR_TESTS_DSP_RECURSIVEFILTERSUPPORT_H

// Shared pieces of the recursive filter tests: the reference script, block-split runners
// and a properties handler that records what it is told.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <typeinfo>
#include <string>
#include <unordered_map>
#include <vector>

#include "support/Oracle.h"
#include "dsp/DSPContext.h"
#include "dsp/Filter.h"
#include "dsp/PropertiesHandler.h"
#include "core/VKRException.h"

namespace vkr::test {

inline std::vector<float> toFloats(const std::vector<double>& values, std::size_t from,
                                   std::size_t count) {
    std::vector<float> out;
    for (std::size_t i = from; i < from + count; ++i)
        out.push_back(static_cast<float>(values.at(i)));
    return out;
}

// Input, scipy.signal.lfilter output and the element-order float32 loop output.
struct Reference {
    std::vector<float> input, lfilter, loop;
};

inline Reference df1Reference(const std::string& kind, const std::string& b, const std::string& a,
                              const std::string& signal, std::size_t n, int seed = 1) {
    std::vector<double> v = runOracleNumbers(
        "recursive_filter.py", "df1 " + kind + " '" + b + "' '" + a + "' " + signal + " " +
                                   std::to_string(n) + " " + std::to_string(seed));
    if (v.size() != 3 * n)
        throw std::runtime_error("recursive_filter.py df1: unexpected output length");
    return {toFloats(v, 0, n), toFloats(v, n, n), toFloats(v, 2 * n, n)};
}

// A Butterworth low-pass of the given order: float32 B, A, an input and lfilter's output.
struct Design {
    std::vector<float> b, a, input, lfilter;
};

struct DesignRequest {
    int order;
    double wn;
    std::string signal;
    std::size_t n;
    int seed;
};

// Several designs from one run of the script.
inline std::vector<Design> butterReferences(const std::vector<DesignRequest>& requests) {
    std::string args = "butter";
    for (const DesignRequest& r : requests) {
        char wnText[32];
        std::snprintf(wnText, sizeof wnText, "%.17g", r.wn);
        args += " " + std::to_string(r.order) + " " + wnText + " " + r.signal + " " +
                std::to_string(r.n) + " " + std::to_string(r.seed);
    }
    std::vector<double> v = runOracleNumbers("recursive_filter.py", args);
    std::vector<Design> designs;
    std::size_t pos = 0;
    for (const DesignRequest& r : requests) {
        const std::size_t p = static_cast<std::size_t>(r.order);
        if (v.size() < pos + 2 * p + 1 + 2 * r.n)
            throw std::runtime_error("recursive_filter.py butter: output too short");
        designs.push_back({toFloats(v, pos, p + 1), toFloats(v, pos + p + 1, p),
                           toFloats(v, pos + 2 * p + 1, r.n),
                           toFloats(v, pos + 2 * p + 1 + r.n, r.n)});
        pos += 2 * p + 1 + 2 * r.n;
    }
    if (pos != v.size())
        throw std::runtime_error("recursive_filter.py butter: unexpected output length");
    return designs;
}

inline Design butterReference(int order, double wn, const std::string& signal, std::size_t n,
                              int seed = 1) {
    return butterReferences({{order, wn, signal, n, seed}}).front();
}

// "v|v|v" with enough digits that every float reads back exactly.
inline std::string joinList(const std::vector<float>& values) {
    std::string text;
    for (float v : values) {
        char piece[32];
        std::snprintf(piece, sizeof piece, "%.9g", static_cast<double>(v));
        if (!text.empty())
            text += "|";
        text += piece;
    }
    return text;
}

// Block patterns: every block length of a pattern is taken in turn, cycling, until the
// input is used up (the last block may be shorter).
inline std::vector<std::vector<std::size_t>> splitPatterns(std::size_t order, std::size_t total) {
    std::vector<std::vector<std::size_t>> patterns = {{1}, {64}, {total}, {total - 1, 1},
                                                      {3, 7, 1, 64, 2, 5}};
    if (order > 1)
        patterns.push_back({order - 1});
    return patterns;
}

inline std::string describe(const std::vector<std::size_t>& pattern) {
    std::string text = "blocks";
    for (std::size_t n : pattern)
        text += " " + std::to_string(n);
    return text;
}

// Runs input through the graph's block call process(inputs, n) in blocks of the pattern.
inline std::vector<float> runBlocks(Filter& filter, const std::vector<float>& input,
                                    const std::vector<std::size_t>& pattern) {
    std::size_t largest = *std::max_element(pattern.begin(), pattern.end());
    filter.setBlockSize(static_cast<long>(std::min(largest, input.size())));
    std::vector<float> in(input), out;
    std::size_t pos = 0, i = 0;
    while (pos < in.size()) {
        std::size_t n = std::min(pattern[i++ % pattern.size()], in.size() - pos);
        std::vector<float*> inputs{in.data() + pos};
        filter.process(inputs, n);
        const float* result = filter.getResult(0);
        out.insert(out.end(), result, result + n);
        pos += n;
    }
    return out;
}

inline std::vector<float> runSamples(Filter& filter, const std::vector<float>& input) {
    std::vector<float> out;
    for (float x : input)
        out.push_back(filter.process(x));
    return out;
}

// One iteration per sample through the iteration protocol.
inline std::vector<float> runIterations(Filter& filter, const std::vector<float>& input) {
    filter.setBlockSize(static_cast<long>(input.size()));
    auto sample = std::make_shared<std::vector<float>>(1, 0.0f);
    std::vector<float> out;
    for (std::size_t s = 0; s < input.size(); ++s) {
        (*sample)[0] = input[s];
        filter.iteration(sample, s, 0);
        out.push_back(filter.getLastIterationResults()[0]);
        filter.endIteration(static_cast<int>(s));
        EXPECT_EQ(filter.getResult(0)[s], out.back());
    }
    return out;
}

inline double maxAbs(const std::vector<float>& v) {
    double m = 0.0;
    for (float x : v)
        m = std::max(m, static_cast<double>(std::fabs(x)));
    return m;
}

// Records every call; when dependent, pushes "B" = gain|0|... with a gain that rises by
// step each sample (the vectors are made once, so pushing allocates nothing).
class RecordingHandler : public PropertiesHandler {
public:
    struct Call {
        float input, lastOutput;
        int iteration; // -1 for the block form
    };

    RecordingHandler(Filter* target, bool dependent, std::size_t bCount, std::size_t aCount)
        : target(target), dependent(dependent),
          bValues(std::make_shared<std::vector<float>>(bCount, 0.0f)),
          aValues(std::make_shared<std::vector<float>>(aCount, 0.0f)) {
        calls.reserve(1024);
    }

    void setProperties(const std::unordered_map<std::string, std::string>& map) override {
        ++setPropertiesCalls;
        properties = map;
    }
    void propertyChanged(const std::string& name, float value) override {
        scalars.emplace_back(name, value);
    }
    void setSamplingRate(float rate) override { rates.push_back(rate); }
    bool isSampleInOutDependent() override {
        ++dependentQuestions;
        return dependent;
    }
    void calculate(float input, float lastOutput) override {
        calls.push_back({input, lastOutput, -1});
        push();
    }
    void calculate(float input, float lastOutput, int iteration) override {
        calls.push_back({input, lastOutput, iteration});
        push();
    }

    float gain = 0.0f;
    float step = 1.0f;
    bool rampAll = false; // every B value follows the gain, not only b0
    Filter* target;
    bool dependent;
    int setPropertiesCalls = 0;
    int dependentQuestions = 0;
    std::unordered_map<std::string, std::string> properties;
    std::vector<std::pair<std::string, float>> scalars;
    std::vector<float> rates;
    std::vector<Call> calls;

private:
    void push() {
        gain += step;
        if (rampAll)
            std::fill(bValues->begin(), bValues->end(), gain);
        else
            (*bValues)[0] = gain;
        target->propertyChanged("A", aValues);
        target->propertyChanged("B", bValues);
    }
    std::shared_ptr<std::vector<float>> bValues, aValues;
};

// Expects the call to throw exactly class E with the whole message.
template <typename E, typename F>
void expectMessage(F call, const std::string& message) {
    try {
        call();
        ADD_FAILURE() << "no exception; expected: " << message;
    } catch (const VKRException& e) {
        EXPECT_TRUE(typeid(e) == typeid(E)) << "class " << typeid(e).name() << ": " << message;
        EXPECT_EQ(e.getMessage(), message);
    }
}

// Bit-exact comparison that reports the first differing sample.
inline void expectSame(const std::vector<float>& actual, const std::vector<float>& expected,
                       const std::string& what) {
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (std::size_t i = 0; i < actual.size(); ++i)
        if (actual[i] != expected[i]) {
            ADD_FAILURE() << what << ": sample " << i << " is " << actual[i] << ", expected "
                          << expected[i];
            return;
        }
}

// |actual - expected| <= tolerance * max(1, peak of expected).
inline void expectClose(const std::vector<float>& actual, const std::vector<float>& expected,
                        double tolerance, const std::string& what) {
    ASSERT_EQ(actual.size(), expected.size()) << what;
    const double bound = tolerance * std::max(1.0, maxAbs(expected));
    for (std::size_t i = 0; i < actual.size(); ++i)
        if (!(std::fabs(static_cast<double>(actual[i]) - expected[i]) <= bound)) {
            ADD_FAILURE() << what << ": sample " << i << " is " << actual[i] << ", expected "
                          << expected[i] << " within " << bound;
            return;
        }
}

inline std::shared_ptr<DSPContext> makeContext() { return std::make_shared<DSPContext>(); }

} // namespace vkr::test

#endif
