#ifndef VKR_PLUGIN_CONTROLTRANSITIONS_H
#define VKR_PLUGIN_CONTROLTRANSITIONS_H

#include <cstddef>
#include <memory>
#include <vector>

#include "SecondStageHandover.h"
#include "core/Control.h"
#include "core/Driver.h"

namespace vkr {
class Circuit;
class Graph;
class Property;
} // namespace vkr

// Applies the controls that must not change the sound in a step, in place of the driver,
// on the audio thread, without allocating or locking; it observes the driver's blocks and
// runs the graphs the potentiometers live in:
//
// - the potentiometers ("Gain", "Bass", "Treble") move to a new value along a ramp of
//   rampTime, in steps inside the blocks of the graphs they drive (each such graph is run
//   through this object in pieces); in a linear circuit (the tone stacks) each step is a
//   crossfade from the circuit with the old position to the circuit with the new one,
//   started from the same state, so the position's jump never reaches the output;
// - the switches that change the chain ("EQ_Position", "Oversampling") fade the output out,
//   change, let the chain settle and fade it in again;
// - "CPU" hands the second stage over to the form it selects (the handovers the effect
//   gives, which start that form from the other's state), switches that form on and the
//   switch between the forms over; the form left keeps running until the switch's own
//   crossfade has ended, then it is switched off;
// - "Stereo" fades result 1 (host output 1) between the two channels' results; the second
//   channel's chain is switched on before, and off after, the fade.
// The fades change the driver's results in place: the model's outputs must be graphs.
//
// The host's values are taken through each control's updated mark, so the controls keep
// their values and locks as ever; only the moment a value reaches the model is this
// object's. A control the model lacks is left to the driver.
class ControlTransitions : public vkr::GraphRunner, public vkr::BlockObserver {
public:
    static constexpr double rampTime = 0.02;           // seconds
    static constexpr double fadeTime = 0.005;          // seconds, each way
    static constexpr double switchSettleTime = 0.005;  // seconds of silence after a change
    static constexpr double stereoSettleTime = 0.25;   // seconds the second channel runs unheard
    static constexpr double stereoFadeTime = 0.02;     // seconds
    // The largest change of a potentiometer's control value in one crossfaded and in one plain
    // step, and the fewest host frames each takes.
    static constexpr float maxStep = 0.02f;
    static constexpr float maxPlainStep = 0.001f;
    static constexpr std::size_t minStepFrames = 16;
    static constexpr std::size_t minPlainStepFrames = 8;
    // The host frames over which a crossfaded step blends the old setting into the new.
    static constexpr std::size_t crossfadeFrames = 64;

    // Takes over the controls of the driver's model it knows; the driver must be
    // initialised and outlive this object, which gives its graphs back when destroyed.
    explicit ControlTransitions(vkr::Driver& driver);
    ~ControlTransitions() override;
    ControlTransitions(const ControlTransitions&) = delete;
    ControlTransitions& operator=(const ControlTransitions&) = delete;

    // Every control taken over gets its present value at once, without ramps or fades; the
    // first block does it too.
    void jumpToTargets();
    // Sizes the room the potentiometers' steps run in (not on the audio thread).
    void setBlockSize(long n);
    // Before a block of n host frames: takes new values, delivers what is due now.
    void beforeBlock(std::size_t n) override;
    // After it: the fades applied to the results in place (result 1 becomes host output 1);
    // then the ramps and fades move on by the block.
    void afterBlock(std::vector<float*>& results, std::size_t n) override;
    // Whether result 1 is faded between the channels here (the model has "Stereo").
    bool fadesStereo() const { return hasStereo; }
    // The second stages "CPU" hands over, one per channel (not on the audio thread).
    void setHandovers(std::vector<SecondStageHandover> stages) { handovers = std::move(stages); }

    void run(vkr::Graph& graph, std::vector<float*>& inputs, std::size_t n) override;
    // True while no ramp moves in the graph: run then hands the block to its process.
    bool runsPlainly(vkr::Graph& graph, std::size_t n) override;

private:
    struct Target {
        vkr::Property* property;
        vkr::Control::ScalarMapping mapping;
    };
    // A control whose properties this object delivers.
    struct Taken {
        vkr::Control* control = nullptr;
        std::vector<Target> targets;
        float value = 0.0f;  // the value the model has
        float target = 0.0f; // the host's
    };
    // A potentiometer's ramp, in host frames.
    struct Ramp {
        Taken taken;
        float from = 0.0f;
        std::size_t length = 0, done = 0;
        float pieceStart = 0.0f, pieceEnd = 0.0f;
    };
    // A graph a ramp's property lives in, run in steps while a ramp moves.
    struct RunGraph {
        vkr::Graph* graph = nullptr;
        std::vector<std::pair<Ramp*, Target*>> targets;
        // Linear circuits: the state a step's two runs start from.
        vkr::Circuit* circuit = nullptr;
        struct State;
        std::unique_ptr<State> state;
        std::vector<float> scratch;
        // The step's inputs; the buffers the graph answered with in its last run (null
        // where it wrote into the ones given); the ones given.
        std::vector<float*> in, out, scratchOut;
    };
    enum class Fade { None, Out, Hold, In };

    void take(Taken& taken, vkr::Control& control);
    // One property of a control, for the control value given.
    static void apply(Target& target, float value);
    static void deliver(Taken& taken, float value);
    // Whether a target switches its graph off at the control value given.
    static bool switchesOff(const Target& target, float value);
    // Starts a "CPU" change: the handovers, then every property but those that switch a
    // graph off; those follow when the crossfade is over.
    void startCpuChange();
    // Takes the host's value when the control is marked updated; true when it changed.
    static bool pull(Taken& taken);
    float rampValue(const Ramp& ramp, std::size_t frames) const;
    // The graph's record when a ramp moves in it for a block of n samples, else nullptr.
    RunGraph* moving(vkr::Graph& graph, std::size_t n);
    void runSteps(RunGraph& g, std::vector<float*>& inputs, std::size_t n);
    // One step of m samples from sample at into room (outputs per samples apart).
    static void runInto(vkr::Graph& graph, RunGraph& g, float* room, std::size_t per, std::size_t at, std::size_t m);
    std::size_t frames(double seconds) const;

    vkr::Driver& driver;
    std::vector<std::unique_ptr<Ramp>> ramps;
    std::vector<std::unique_ptr<RunGraph>> runGraphs;
    std::vector<std::size_t> runGraphIndices;
    std::vector<Taken> switches;
    bool hasStereo = false;
    Taken stereo;
    // "CPU": the host frames until the form left is switched off (0: no change under way),
    // and the frames the switch between the forms takes to cross over.
    bool hasCpu = false;
    Taken cpu;
    std::size_t cpuFramesLeft = 0;
    double cpuCrossfadeTime = 0.0;
    std::vector<SecondStageHandover> handovers;

    Fade fade = Fade::None;
    float envelope = 1.0f;
    std::size_t fadeDone = 0;
    // Output 1: 0 channel 1, 1 channel 0; and the fade between, as a stereo change runs.
    float stereoMix = 0.0f;
    std::size_t stereoWait = 0;
    bool stereoFading = false;
    bool started = false;
    std::size_t pieceFrames = 0;
};

#endif
