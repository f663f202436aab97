// grid-probe: renders an audio file through the preamp effect in-process and records the
// second tube's grid voltage of channel 0 in whichever second stage runs: the cheap stage's
// coupling-filter output ("VC" in graph "V2-DSP", every sample) and the circuit's node "G2"
// of graph "Triodes" (its solution after each block of --block frames).
//
//   grid-probe [--block N] INPUT.wav [Name=value ...]
//
// Prints one line per stage that ran: "cheap" or "circuit", then the mean, the lowest and the
// highest grid voltage in volts and the number of readings.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "VkrVST2Effect.h"
#include "circuit/MNAContext.h"
#include "core/Control.h"
#include "core/Driver.h"
#include "core/Graph.h"
#include "core/VKRException.h"
#include "dsp/DSPContext.h"
#include "dsp/Filter.h"
#include "host/SoundFile.h"

namespace {

// Drives the effect as a small offline host and reads values from inside it that its audio output
// does not show. probe checks the arguments, builds and starts the effect, then loops: read a
// block, split it into channels, process it, and take readings from the two graphs. The readings
// have to follow processReplacing, because that call computes them. Each stage adds to its own
// Grid, which is printed once the input is used up. The helpers return only valid results and
// throw otherwise, so errors reach main as exceptions.
constexpr VstInt32 hostBlock = 480;
constexpr int maxProbeBlock = 4096;

// Answers the effect's question about the host's VST version with 2400; any other opcode gets 0.
VstIntPtr host(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    return opcode == audioMasterVersion ? 2400 : 0;
}

// Not derived from std::exception, so main needs a separate handler for it.
struct Failure {
    std::string message;
};

// The running statistics of one stage's grid voltage.
struct Grid {
    double sum = 0;
    // The infinities make the first reading replace both bounds, whatever its sign.
    double low = std::numeric_limits<double>::infinity();
    double high = -std::numeric_limits<double>::infinity();
    long count = 0;

    // A NaN reading loses both comparisons and leaves low and high as they were, but it turns the
    // sum, and so the printed mean, into NaN.
    void add(double v) {
        sum += v;
        low = std::min(low, v);
        high = std::max(high, v);
        ++count;
    }
    void print(const char* form) const {
        // A stage that never ran has no readings; skipping it also avoids dividing by zero.
        if (count > 0)
            std::printf("%s %.6f %.6f %.6f %ld\n", form, sum / static_cast<double>(count), low, high, count);
    }
};

// Accepts text only if the whole of it is one number that fits T: "12x" stops short of the end,
// and an int too large sets ec.
template <class T>
T number(const std::string& text, const std::string& what) {
    T v{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        throw Failure{what + " '" + text + "' is not a number"};
    return v;
}

// Matches the exact name, case included. The throw is reached only after the loop has passed all
// controls, so the message lists every valid name.
long parameterIndex(VkrVST2Effect& effect, const std::string& name) {
    const auto& controls = *effect.getControls();
    std::string names;
    for (size_t i = 0; i < controls.size(); ++i) {
        if (controls[i]->getName() == name)
            return static_cast<long>(i);
        names += (names.empty() ? "" : ", ") + controls[i]->getName();
    }
    throw Failure{"unknown parameter '" + name + "'; the effect has: " + names};
}

// Returns the position rather than the graph because the driver's multipliers are looked up by the
// same index.
size_t graphIndex(vkr::Driver& driver, const std::string& name) {
    const auto& graphs = *driver.getGraphs();
    for (size_t g = 0; g < graphs.size(); ++g)
        if (graphs[g]->getName() == name)
            return g;
    throw Failure{"the model has no graph " + name};
}

int probe(int argc, char** argv) {
    int block = 1;
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() >= 2 && args[0] == "--block") {
        block = number<int>(args[1], "block size");
        if (block < 1 || block > maxProbeBlock)
            throw Failure{"block size must be 1 to " + std::to_string(maxProbeBlock)};
        args.erase(args.begin(), args.begin() + 2);
    }
    // A lone "--block" also ends here, since it was not taken as an option above and starts with
    // '-'.
    if (args.empty() || args[0].empty() || args[0][0] == '-')
        throw Failure{"usage: grid-probe [--block N] INPUT.wav [Name=value ...]"};

    vkr::host::SoundFile input = vkr::host::SoundFile::read(args[0]);
    const int channels = input.channels();
    if (channels < 1 || channels > 2)
        throw Failure{args[0] + ": mono and stereo files are handled"};

    std::unique_ptr<VkrVST2Effect> effect(static_cast<VkrVST2Effect*>(createEffectInstance(host)));
    if (!effect)
        throw Failure{"the effect was not built"};
    for (size_t i = 1; i < args.size(); ++i) {
        // Splits at the first '=', so "A=B=0.5" gives the value text "B=0.5", which number
        // rejects.
        const size_t eq = args[i].find('=');
        if (eq == std::string::npos)
            throw Failure{"setting '" + args[i] + "' is not of the form Name=value"};
        const float value = number<float>(args[i].substr(eq + 1), "value");
        // Written as a negated range test so that "nan", which from_chars can parse, is refused
        // too.
        if (!(value >= 0.0f && value <= 1.0f))
            throw Failure{"value of " + args[i].substr(0, eq) + " must lie from 0 to 1"};
        effect->setParameter(static_cast<VstInt32>(parameterIndex(*effect, args[i].substr(0, eq))), value);
    }
    // Rate and block size are set before resume, the order in which a VST host prepares an effect
    // for processing.
    effect->setSampleRate(static_cast<float>(input.rate()));
    effect->setBlockSize(hostBlock);
    effect->resume();

    vkr::Driver& driver = *effect->getDriver();
    const size_t cheapGraph = graphIndex(driver, "V2-DSP");
    vkr::Graph& cheap = *(*driver.getGraphs())[cheapGraph];
    vkr::Graph& circuit = *driver.getGraph("Triodes");
    auto dsp = std::dynamic_pointer_cast<vkr::DSPContext>(cheap.getContext());
    auto mna = std::dynamic_pointer_cast<vkr::MNAContext>(circuit.getContext());
    if (!dsp || !mna)
        throw Failure{"V2-DSP is not a DSP graph or Triodes not a circuit"};
    // The cast gives null for an element that is not a Filter, which the check below reports.
    vkr::Filter* coupling = dynamic_cast<vkr::Filter*>(dsp->getElementByName("VC"));
    const int gridNode = mna->getNodeIndex("G2");
    if (!coupling || gridNode < 0)
        throw Failure{"no filter VC in V2-DSP or no node G2 in Triodes"};

    std::vector<float> interleaved(static_cast<size_t>(block) * static_cast<size_t>(channels));
    std::vector<float> left(static_cast<size_t>(block)), right(static_cast<size_t>(block));
    std::vector<float> out0(static_cast<size_t>(block)), out1(static_cast<size_t>(block));
    Grid cheapGrid, circuitGrid;
    for (;;) {
        // The last read may return fewer frames than block, so everything below counts with got.
        const std::int64_t got = input.readFrames(interleaved.data(), block);
        if (got == 0)
            break;
        for (std::int64_t f = 0; f < got; ++f) {
            left[static_cast<size_t>(f)] = interleaved[static_cast<size_t>(f * channels)];
            // For stereo, frame 3 takes samples 6 and 7; for mono both indices are 3.
            right[static_cast<size_t>(f)] = interleaved[static_cast<size_t>(f * channels + channels - 1)];
        }
        float* in[] = {left.data(), channels == 2 ? right.data() : left.data()};
        float* out[] = {out0.data(), out1.data()};
        effect->processReplacing(in, out, static_cast<VstInt32>(got));
        if (!cheap.isOff() && !cheap.isBypassed()) {
            // The samples the graph ran for this block, at its own rate.
            const double multiplier = driver.getMultipliers()[cheapGraph];
            // With 480 frames and a multiplier of 4, the filter's result holds 1920 samples to
            // read.
            const long n = std::lround(static_cast<double>(got) * multiplier);
            const float* grid = coupling->getResult(0);
            for (long i = 0; i < n && i < coupling->getMaxBlockSize(); ++i)
                cheapGrid.add(grid[i]);
        }
        // One reading per block: 1000 frames give 1000 readings at the default block of 1, but 10
        // with --block 100.
        if (!circuit.isOff() && !circuit.isBypassed())
            circuitGrid.add(mna->getSolutionVector()[gridNode]);
    }
    effect->suspend();
    cheapGrid.print("cheap");
    circuitGrid.print("circuit");
    return 0;
}

} // namespace

// Results go to stdout and errors to stderr; the exit code is 0 only when probe finishes, and 1
// after a caught exception.
int main(int argc, char** argv) {
    try {
        return probe(argc, argv);
    } catch (const Failure& f) {
        std::fprintf(stderr, "grid-probe: %s\n", f.message.c_str());
    } catch (const vkr::VKRException& e) {
        std::fprintf(stderr, "grid-probe: %s\n", e.getMessage().c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "grid-probe: %s\n", e.what());
    }
    return 1;
}
