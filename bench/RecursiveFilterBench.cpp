// Block costs of the recursive filters at the plug-in's default block of 480 samples.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "dsp/BiQuad.h"
#include "dsp/DSPContext.h"
#include "dsp/FirstOrderIIR.h"
#include "dsp/Iir.h"
#include "dsp/PropertiesHandler.h"

namespace {

constexpr long blockSize = 480;

// The seed is fixed, so each benchmark that calls this filters the same samples; the unsigned
// arithmetic wraps around on overflow, which the generator relies on.
std::vector<float> noise() {
    std::vector<float> v(blockSize);
    unsigned state = 12345;
    for (float& x : v) {
        state = state * 1664525u + 1013904223u;
        // The top 24 bits, 0 to 16777215, fit a float exactly, and dividing by 2^23 and
        // subtracting 1 maps them to -1 up to just below 1: 8388608 becomes 0.
        x = static_cast<float>(state >> 8) / 8388608.0f - 1.0f;
    }
    return v;
}

// Pushes fresh coefficients before every sample, as the volume-control handler does.
class PushingHandler : public vkr::PropertiesHandler {
public:
    explicit PushingHandler(vkr::Filter* target) : target(target) {}
    void setProperties(const std::unordered_map<std::string, std::string>&) override {}
    void propertyChanged(const std::string&, float) override {}
    void setSamplingRate(float) override {}
    bool isSampleInOutDependent() override { return true; }
    // Ties the coefficients to the filter's last output, so they cannot be worked out ahead for a
    // whole block. Only a[0] changes: a last output of 2 gives -0.5 + 0.002 = -0.498. The same two
    // vectors are passed each time, so no allocation made here enters the timing.
    void calculate(float, float lastOutput) override {
        (*a)[0] = -0.5f + 0.001f * lastOutput;
        target->propertyChanged("A", a);
        target->propertyChanged("B", b);
    }
    void calculate(float input, float lastOutput, int) override { calculate(input, lastOutput); }

private:
    // Not owned: the filter must outlive the last calculate call.
    vkr::Filter* target;
    std::shared_ptr<std::vector<float>> a = std::make_shared<std::vector<float>>(2, 0.1f);
    std::shared_ptr<std::vector<float>> b = std::make_shared<std::vector<float>>(3, 0.3f);
};

void run(benchmark::State& state, vkr::Filter& f) {
    f.setBlockSize(blockSize);
    std::vector<float> in = noise();
    std::vector<float*> inputs{in.data()};
    for (auto _ : state) {
        f.process(inputs, blockSize);
        benchmark::DoNotOptimize(f.getResult(0)[blockSize - 1]);
    }
    state.SetItemsProcessed(state.iterations() * blockSize);
}

void BM_BiQuad(benchmark::State& state) {
    auto context = std::make_shared<vkr::DSPContext>();
    vkr::BiQuad q;
    q.init("q", {{"A", "-1.14298|0.412802"}, {"B", "0.0674553|0.134911|0.0674553"}}, context);
    run(state, q);
}

void BM_BiQuadWithHandler(benchmark::State& state) {
    auto context = std::make_shared<vkr::DSPContext>();
    vkr::BiQuad q;
    // The zeros only give the filter its two A and three B entries; the handler pushes its own
    // values while the blocks run.
    q.init("VC", {{"A", "0|0"}, {"B", "0|0|0"}}, context);
    std::shared_ptr<vkr::PropertiesHandler> handler = std::make_shared<PushingHandler>(&q);
    q.setPropertiesHandler(handler);
    run(state, q);
}

void BM_FirstOrderIIR(benchmark::State& state) {
    auto context = std::make_shared<vkr::DSPContext>();
    vkr::FirstOrderIIR f;
    f.init("DC block", {{"A", "-0.9995"}, {"B", "1.0|-1.0"}}, context);
    run(state, f);
}

void BM_Iir(benchmark::State& state) {
    auto context = std::make_shared<vkr::DSPContext>();
    vkr::Iir f;
    const int order = static_cast<int>(state.range(0));
    // A gets as many entries as the order and B one more: order 2 gives 0|0 and 0.1|0.1|0.1. With
    // the feedback at zero the output stays bounded at each order.
    std::string a = "0", b = "0.1";
    for (int i = 1; i < order; ++i)
        a += "|0";
    for (int i = 0; i < order; ++i)
        b += "|0.1";
    f.init("iir", {{"Order", std::to_string(order)}, {"A", a}, {"B", b}}, context);
    run(state, f);
}

} // namespace

BENCHMARK(BM_BiQuad);
BENCHMARK(BM_BiQuadWithHandler);
BENCHMARK(BM_FirstOrderIIR);
BENCHMARK(BM_Iir)->Arg(2)->Arg(4)->Arg(8);
