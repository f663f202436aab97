#include "ControlTransitions.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "circuit/Analysis.h"
#include "circuit/Capacitor.h"
#include "circuit/Circuit.h"
#include "circuit/LinearStateSpace.h"
#include "circuit/MNAContext.h"
#include "core/Element.h"
#include "core/Graph.h"
#include "core/Property.h"
#include "dsp/Switch.h"

namespace {

// A smooth step from 0 to 1 for x from 0 to 1: no corner at either end.
float smooth(float x) {
    x = std::clamp(x, 0.0f, 1.0f);
    return x * x * (3.0f - 2.0f * x);
}

bool isPotentiometerControl(const std::string& name) {
    return name == "Gain" || name == "Bass" || name == "Treble";
}

bool isSwitchControl(const std::string& name) {
    return name == "EQ_Position" || name == "Oversampling";
}

// The largest oversampling factor a graph runs at in the built-in model: the scratch of a
// graph run in steps holds that many samples per host frame.
constexpr std::size_t maxFactor = 4;

} // namespace

// What a linear circuit carries from one sample to the next: its solution and its
// capacitors' history sources (the voltages follow from the solution).
struct ControlTransitions::RunGraph::State {
    Eigen::VectorXf solution;
    std::vector<vkr::Capacitor*> capacitors;
    std::vector<float> histories;

    bool ready() const {
        for (const vkr::Capacitor* c : capacitors)
            if (c->isFirstStepPending())
                return false;
        return true;
    }
    void save(vkr::MNAContext& context) {
        solution = context.getSolutionVector();
        for (std::size_t i = 0; i < capacitors.size(); ++i)
            histories[i] = capacitors[i]->getHistory();
    }
    void restore(vkr::MNAContext& context) {
        context.setSolutionVector(solution);
        for (std::size_t i = 0; i < capacitors.size(); ++i)
            capacitors[i]->setHistory(histories[i]);
    }
};

ControlTransitions::ControlTransitions(vkr::Driver& driver) : driver(driver) {
    auto& controls = driver.getControls();
    if (!controls)
        return;
    const auto& graphs = *driver.getGraphs();
    for (auto& handle : *controls) {
        vkr::Control& control = *handle;
        const std::string& name = control.getName();
        if (isPotentiometerControl(name)) {
            auto ramp = std::make_unique<Ramp>();
            take(ramp->taken, control);
            if (ramp->taken.control)
                ramps.push_back(std::move(ramp));
        } else if (isSwitchControl(name)) {
            Taken taken;
            take(taken, control);
            if (taken.control)
                switches.push_back(std::move(taken));
        } else if (name == "Stereo") {
            take(stereo, control);
            hasStereo = stereo.control != nullptr;
            stereoMix = stereo.value >= 0.5f ? 1.0f : 0.0f;
        } else if (name == "CPU") {
            take(cpu, control);
            hasCpu = cpu.control != nullptr;
            // The longest crossfade of the switches it moves.
            for (const Target& t : cpu.targets)
                if (auto* s = dynamic_cast<vkr::Switch*>(t.property->element))
                    cpuCrossfadeTime = std::max(cpuCrossfadeTime, static_cast<double>(s->getCrossfadeTime()));
        }
    }
    // The graphs the potentiometers live in are run here, in steps while they move.
    for (auto& ramp : ramps)
        for (Target& target : ramp->taken.targets) {
            std::size_t index = 0;
            while (index < graphs.size() && graphs[index].get() != target.property->graph.get())
                ++index;
            if (index == graphs.size())
                continue;
            auto at = std::find(runGraphIndices.begin(), runGraphIndices.end(), index);
            RunGraph* g = nullptr;
            if (at == runGraphIndices.end()) {
                runGraphIndices.push_back(index);
                runGraphs.push_back(std::make_unique<RunGraph>());
                g = runGraphs.back().get();
                g->graph = graphs[index].get();
                auto* circuit = dynamic_cast<vkr::Circuit*>(g->graph);
                if (circuit && circuit->getMNAContext() && circuit->getAnalysis() &&
                    circuit->getAnalysis()->solver &&
                    vkr::LinearStateSpace::supports(*circuit->getMNAContext(), *circuit->getAnalysis()->solver)) {
                    g->circuit = circuit;
                    g->state = std::make_unique<RunGraph::State>();
                    for (vkr::Component* c : circuit->getMNAContext()->getComponents())
                        if (auto* capacitor = dynamic_cast<vkr::Capacitor*>(c))
                            g->state->capacitors.push_back(capacitor);
                    g->state->histories.resize(g->state->capacitors.size());
                    g->state->solution = circuit->getMNAContext()->getSolutionVector();
                }
            } else {
                g = runGraphs[static_cast<std::size_t>(at - runGraphIndices.begin())].get();
            }
            g->targets.emplace_back(ramp.get(), &target);
        }
    for (std::size_t i = 0; i < runGraphs.size(); ++i) {
        RunGraph& g = *runGraphs[i];
        const std::size_t slots = std::max<std::size_t>(16, static_cast<std::size_t>(g.graph->getNumberOfInputs()));
        g.in.reserve(slots);
        g.out.assign(static_cast<std::size_t>(g.graph->getNumberOfOutputs()), nullptr);
        g.scratchOut.assign(g.out.size(), nullptr);
        driver.setGraphRunner(runGraphIndices[i], this);
    }
    if (driver.getBlockSize() > 0)
        setBlockSize(driver.getBlockSize());
    driver.setBlockObserver(this);
}

ControlTransitions::~ControlTransitions() {
    driver.setBlockObserver(nullptr);
    for (std::size_t index : runGraphIndices)
        driver.setGraphRunner(index, nullptr);
    for (auto& ramp : ramps)
        ramp->taken.control->setAppliedByOwner(false);
    for (Taken& taken : switches)
        taken.control->setAppliedByOwner(false);
    if (hasStereo)
        stereo.control->setAppliedByOwner(false);
    if (hasCpu)
        cpu.control->setAppliedByOwner(false);
}

void ControlTransitions::setBlockSize(long n) {
    if (n <= 0)
        return;
    for (auto& g : runGraphs) {
        // Two runs of each output: a step's old and new setting.
        const std::size_t per = static_cast<std::size_t>(n) * maxFactor;
        g->scratch.assign(2 * g->out.size() * per, 0.0f);
    }
}

void ControlTransitions::take(Taken& taken, vkr::Control& control) {
    auto& list = control.getProperties();
    if (!list)
        return;
    std::vector<Target> targets;
    for (std::size_t i = 0; i < list->size(); ++i) {
        vkr::Property* p = (*list)[i].get();
        // Only scalar properties bound to the model are delivered here.
        if (!p || p->type != vkr::property::Scalar || !p->graph)
            return;
        targets.push_back({p, control.getScalarMapping(i)});
    }
    taken.control = &control;
    taken.targets = std::move(targets);
    taken.value = taken.target = control.getValue();
    control.setAppliedByOwner(true);
}

void ControlTransitions::apply(Target& target, float value) {
    const float mapped = target.mapping(value);
    vkr::Property& p = *target.property;
    if (p.element)
        p.element->propertyChanged(p.name, mapped);
    else
        p.graph->propertyChanged(p.name, mapped);
}

void ControlTransitions::deliver(Taken& taken, float value) {
    for (Target& t : taken.targets)
        apply(t, value);
    taken.value = value;
}

bool ControlTransitions::switchesOff(const Target& target, float value) {
    const vkr::Property& p = *target.property;
    // A graph takes "Off" (or "Off_<i>") above 0.5 as off.
    return !p.element && p.name.compare(0, 3, "Off") == 0 && target.mapping(value) > 0.5f;
}

void ControlTransitions::startCpuChange() {
    for (SecondStageHandover& stage : handovers)
        stage.handOverToIncoming();
    for (Target& t : cpu.targets)
        if (!switchesOff(t, cpu.target))
            apply(t, cpu.target);
    cpu.value = cpu.target;
    // One frame more than the crossfade: the switch has crossed over in the block before.
    cpuFramesLeft = frames(cpuCrossfadeTime) + 1;
}

bool ControlTransitions::pull(Taken& taken) {
    vkr::Control& control = *taken.control;
    if (!control.getIsUpdated() || control.lock())
        return false;
    taken.target = control.getValue();
    control.clearIsUpdated();
    control.unlock();
    return true;
}

std::size_t ControlTransitions::frames(double seconds) const {
    const double rate = driver.getSamplingRate();
    const double n = std::floor(seconds * rate + 0.5);
    return n >= 1.0 ? static_cast<std::size_t>(n) : 0;
}

void ControlTransitions::jumpToTargets() {
    started = true;
    for (auto& ramp : ramps) {
        pull(ramp->taken);
        deliver(ramp->taken, ramp->taken.target);
        ramp->length = ramp->done = 0;
        ramp->pieceStart = ramp->pieceEnd = ramp->taken.value;
    }
    for (Taken& taken : switches) {
        pull(taken);
        deliver(taken, taken.target);
    }
    fade = Fade::None;
    envelope = 1.0f;
    if (hasCpu) {
        pull(cpu);
        deliver(cpu, cpu.target);
        cpuFramesLeft = 0;
    }
    if (hasStereo) {
        pull(stereo);
        deliver(stereo, stereo.target);
        stereoMix = stereo.target >= 0.5f ? 1.0f : 0.0f;
        stereoFading = false;
        stereoWait = 0;
    }
}

float ControlTransitions::rampValue(const Ramp& ramp, std::size_t n) const {
    if (ramp.length == 0)
        return ramp.taken.value;
    const std::size_t at = std::min(ramp.done + n, ramp.length);
    if (at >= ramp.length)
        return ramp.taken.target;
    const double fraction = static_cast<double>(at) / static_cast<double>(ramp.length);
    return static_cast<float>(ramp.from + (static_cast<double>(ramp.taken.target) - ramp.from) * fraction);
}

void ControlTransitions::beforeBlock(std::size_t n) {
    if (!started)
        jumpToTargets();
    for (auto& ramp : ramps) {
        Ramp& r = *ramp;
        const float before = r.taken.target;
        if (pull(r.taken) && r.taken.target != before) {
            // A new value, also while moving: a fresh ramp from where the potentiometer is.
            r.from = r.taken.value;
            r.length = frames(rampTime);
            r.done = 0;
            if (r.length == 0)
                deliver(r.taken, r.taken.target);  // no rate to ramp at
        }
        r.pieceStart = r.taken.value;
        r.pieceEnd = rampValue(r, n);
    }

    // Switches: the output fades out, the changes are made at the bottom, it fades in.
    bool pending = false;
    for (Taken& taken : switches) {
        pull(taken);
        pending = pending || taken.target != taken.value;
    }
    if (pending) {
        if (fade == Fade::None || fade == Fade::In)
            fade = Fade::Out;
        if (fade == Fade::Hold) {
            // The output is silent: the new change is made at once and the chain settles anew.
            for (Taken& taken : switches)
                if (taken.target != taken.value)
                    deliver(taken, taken.target);
            fadeDone = 0;
        }
    }
    if (fade == Fade::Out && envelope <= 0.0f) {
        for (Taken& taken : switches)
            if (taken.target != taken.value)
                deliver(taken, taken.target);
        fade = Fade::Hold;
        fadeDone = 0;
    }
    if (fade == Fade::Hold && fadeDone >= frames(switchSettleTime))
        fade = Fade::In;

    // "CPU": a new value waits for a change under way to end.
    if (hasCpu && cpuFramesLeft == 0) {
        pull(cpu);
        if (cpu.target != cpu.value)
            startCpuChange();
    }

    if (hasStereo) {
        pull(stereo);
        const bool mono = stereo.target >= 0.5f;
        if (mono) {
            stereoWait = 0;
            if (stereoMix >= 1.0f && stereo.target != stereo.value)
                deliver(stereo, stereo.target);  // the second channel stops once unheard
            stereoFading = stereoMix < 1.0f;
        } else {
            if (stereo.target != stereo.value) {
                deliver(stereo, stereo.target);  // starts the second channel, unheard at first
                if (stereoMix > 0.0f)
                    stereoWait = frames(stereoSettleTime);
            }
            stereoFading = stereoWait == 0 && stereoMix > 0.0f;
        }
    }
    pieceFrames = n;
}

void ControlTransitions::afterBlock(std::vector<float*>& results, std::size_t n) {
    const std::size_t fadeFrames = std::max<std::size_t>(1, frames(fadeTime));
    const float step = 1.0f / static_cast<float>(fadeFrames);
    const float direction = fade == Fade::Out ? -1.0f : fade == Fade::In ? 1.0f : 0.0f;
    const std::size_t stereoFrames = std::max<std::size_t>(1, frames(stereoFadeTime));
    const float mixStep = stereoFading ? (stereo.target >= 0.5f ? 1.0f : -1.0f) / static_cast<float>(stereoFrames) : 0.0f;
    float* first = results.empty() ? nullptr : results[0];
    float* second = hasStereo && results.size() > 1 ? results[1] : nullptr;
    const bool mixing = second && (mixStep != 0.0f || stereoMix > 0.0f);
    if (first && (fade != Fade::None || mixing)) {
        float env = envelope;
        float mix = stereoMix;
        // Mono at rest: one gain for the whole block and the first channel on both, the
        // loop below without its per-sample steps.
        const bool steadyMono = fade == Fade::None && second && mix >= 1.0f && mixStep >= 0.0f;
        const float steadyGain = smooth(std::clamp(env, 0.0f, 1.0f));
        for (std::size_t k = 0; steadyMono && k < n; ++k) {
            const float out = steadyGain * first[k];
            second[k] = out;
            first[k] = out;
        }
        if (steadyMono && n > 0) {
            env = std::clamp(env, 0.0f, 1.0f);
            mix = 1.0f;
        }
        for (std::size_t k = 0; !steadyMono && k < n; ++k) {
            env = std::clamp(env + direction * step, 0.0f, 1.0f);
            mix = std::clamp(mix + mixStep, 0.0f, 1.0f);
            const float gain = fade == Fade::Hold ? 0.0f : smooth(env);
            const float a = first[k];
            if (second) {
                const float b = second[k];
                second[k] = gain * (mix >= 1.0f ? a : mix <= 0.0f ? b : b + (a - b) * mix);
            }
            first[k] = gain * a;
        }
        envelope = fade == Fade::Hold ? 0.0f : env;
        stereoMix = mix;
    }
    if (fade == Fade::Hold)
        fadeDone += n;
    if (fade == Fade::In && envelope >= 1.0f)
        fade = Fade::None;
    if (stereoWait > 0)
        stereoWait -= std::min(stereoWait, n);
    if (cpuFramesLeft > 0) {
        cpuFramesLeft -= std::min(cpuFramesLeft, n);
        if (cpuFramesLeft == 0)
            for (Target& t : cpu.targets)
                if (switchesOff(t, cpu.value))
                    apply(t, cpu.value);
    }

    for (auto& ramp : ramps) {
        Ramp& r = *ramp;
        if (r.length == 0)
            continue;
        r.done += n;
        // The graphs have the piece's end value already; only the record follows.
        r.taken.value = r.pieceEnd;
        if (r.done >= r.length) {
            r.length = r.done = 0;
            if (r.taken.value != r.taken.target)
                deliver(r.taken, r.taken.target);
        }
    }
}

ControlTransitions::RunGraph* ControlTransitions::moving(vkr::Graph& graph, std::size_t n) {
    for (auto& candidate : runGraphs)
        if (candidate->graph == &graph) {
            for (auto& [ramp, target] : candidate->targets)
                if (ramp->pieceStart != ramp->pieceEnd && n > 0)
                    return candidate.get();
            return nullptr;
        }
    return nullptr;
}

bool ControlTransitions::runsPlainly(vkr::Graph& graph, std::size_t n) { return !moving(graph, n); }

void ControlTransitions::run(vkr::Graph& graph, std::vector<float*>& inputs, std::size_t n) {
    if (RunGraph* g = moving(graph, n))
        runSteps(*g, inputs, n);
    else
        graph.process(inputs, n);
}

void ControlTransitions::runInto(vkr::Graph& graph, RunGraph& g, float* room, std::size_t per, std::size_t at,
                                 std::size_t m) {
    for (std::size_t j = 0; j < g.out.size(); ++j)
        g.scratchOut[j] = room + j * per + at;
    graph.process(g.in, g.scratchOut, m);
    // A graph may answer with its own buffers instead of writing into the ones given.
    for (std::size_t j = 0; j < g.out.size(); ++j) {
        float* wanted = room + j * per + at;
        g.out[j] = g.scratchOut[j] != wanted ? g.scratchOut[j] : nullptr;
        if (g.out[j])
            std::memmove(wanted, g.out[j], m * sizeof(float));
    }
}

void ControlTransitions::runSteps(RunGraph& g, std::vector<float*>& inputs, std::size_t n) {
    vkr::Graph& graph = *g.graph;
    const std::size_t outputs = g.out.size();
    const std::size_t per = outputs ? g.scratch.size() / (2 * outputs) : 0;
    // A graph that is off or bypassed, and one without room for the steps, runs the piece at
    // its end value, as a plain block.
    if (graph.isOff() || graph.isBypassed() || outputs == 0 || n > per || inputs.size() > g.in.capacity()) {
        for (auto& [ramp, target] : g.targets)
            apply(*target, ramp->pieceEnd);
        graph.process(inputs, n);
        return;
    }
    float largest = 0.0f;
    for (auto& [ramp, target] : g.targets)
        largest = std::max(largest, std::fabs(ramp->pieceEnd - ramp->pieceStart));
    const std::size_t samplesPerFrame = pieceFrames > 0 ? std::max<std::size_t>(1, n / pieceFrames) : 1;
    const bool crossfade = g.state && g.state->ready();
    const std::size_t minSamples = (crossfade ? minStepFrames : minPlainStepFrames) * samplesPerFrame;
    const std::size_t mostSteps = std::max<std::size_t>(1, n / minSamples);
    // A crossfaded step hides its jump and costs a recomputation of the circuit's map: as few
    // as the largest step allows. A plain step is cheap but its jump is heard: small ones.
    const std::size_t steps = std::clamp<std::size_t>(
        static_cast<std::size_t>(std::ceil(largest / (crossfade ? maxStep : maxPlainStep))), 1, mostSteps);
    // The old setting runs only as long as the crossfade that hides the jump.
    const std::size_t fadeSamples = crossfadeFrames * samplesPerFrame;
    vkr::MNAContext* context = crossfade ? g.circuit->getMNAContext().get() : nullptr;
    float* oldRun = g.scratch.data();
    float* newRun = g.scratch.data() + outputs * per;
    g.in.resize(inputs.size());
    for (std::size_t s = 0; s < steps; ++s) {
        const std::size_t a = n * s / steps, b = n * (s + 1) / steps;
        const std::size_t m = b - a;
        if (m == 0)
            continue;
        for (std::size_t j = 0; j < inputs.size(); ++j)
            g.in[j] = inputs[j] ? inputs[j] + a : nullptr;
        const std::size_t faded = std::min(m, fadeSamples);
        if (crossfade) {
            // The step's old setting from the state the new one starts from too.
            g.state->save(*context);
            runInto(graph, g, oldRun, per, a, faded);
            g.state->restore(*context);
        }
        const float fraction = static_cast<float>(b) / static_cast<float>(n);
        for (auto& [ramp, target] : g.targets)
            apply(*target, ramp->pieceStart + (ramp->pieceEnd - ramp->pieceStart) * fraction);
        runInto(graph, g, newRun, per, a, m);
        if (crossfade)
            for (std::size_t j = 0; j < outputs; ++j) {
                float* to = newRun + j * per + a;
                const float* from = oldRun + j * per + a;
                for (std::size_t k = 0; k < faded; ++k)
                    to[k] = from[k] + (to[k] - from[k]) * smooth(static_cast<float>(k + 1) / static_cast<float>(faded));
            }
    }
    // Into the graph's results, where the graphs after it read: the buffers the graph answered
    // with in its last run where it has its own (a new block size may have given it new ones
    // since its last whole block), else the ones it holds.
    std::vector<float*>& results = graph.getResults();
    for (std::size_t j = 0; j < outputs && j < results.size(); ++j) {
        if (g.out[j])
            results[j] = g.out[j];
        if (results[j])
            std::memcpy(results[j], newRun + j * per, n * sizeof(float));
    }
}
