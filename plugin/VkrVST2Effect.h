#ifndef VKR_PLUGIN_VKRVST2EFFECT_H
#define VKR_PLUGIN_VKRVST2EFFECT_H

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "ParameterInfo.h"
#include "vst/AudioEffectX.h"

class ControlTransitions;
class EditorParameterSink;

namespace vkr {
class Control;
class Driver;
} // namespace vkr

// The preamp as the host sees it: a VST 2.4 effect that owns one driver loaded from the
// built-in model and passes every host block through it. createEffectInstance builds it
// whole: driver, factories, model, volume-control handlers, tube tables, parameter transfer
// functions and editor. Parameter i is the model's control i.
//
// Threads: processReplacing runs on the host's audio thread and never waits. resume,
// suspend, setSampleRate and setBlockSize take the effect for themselves, waiting for a
// running block to end; a block that arrives meanwhile is answered with silence.
// Parameters may be set from any thread at any time.
class VkrVST2Effect : public AudioEffectX {
public:
    // The effect around a driver whose model is loaded: 1 program, one parameter per
    // control, mono until initControls reads the "Stereo" control.
    VkrVST2Effect(audioMasterCallback audioMaster, const std::shared_ptr<vkr::Driver>& driver);
    // Deletes the editor (closing a window still open), then closes the logger when one is
    // installed.
    ~VkrVST2Effect() override;

    void open() override;
    void close() override;
    void suspend() override;
    // Asks the host whether input 1 is connected, un-suspends the driver, sets 48000 Hz and
    // 480 frames where the host has not set them, and runs the settling blocks: 0.2 s of
    // silence, so the filters and tubes reach their rest and every control is applied
    // before the first host block. The settling runs in blocks of settlingBlockSize, so it
    // lasts as long at every host block size.
    void resume() override;
    // Asks the host again whether input 1 is connected.
    VstInt32 startProcess() override;
    // A rate that is not a positive number, or too large to run at any rate multiplier, is
    // ignored.
    void setSampleRate(float rate) override;
    // A size below 1 is ignored; above maxBlockSize the driver runs blocks of maxBlockSize
    // and host blocks are processed in pieces.
    void setBlockSize(VstInt32 n) override;
    // Host blocks of any length, in pieces of at most the block size. A block that cannot
    // run (before a rate and block size, while suspended, while reconfiguring, on a
    // failure) leaves silence in the outputs.
    void processReplacing(float** inputs, float** outputs, VstInt32 sampleFrames) override;
    VstInt32 getPlugCategory() override { return kPlugCategEffect; }

    // Values are clamped to 0..1; NaN, indices out of range and the value a parameter
    // already has are ignored.
    void setParameter(VstInt32 index, float value) override;
    float getParameter(VstInt32 index) override;
    // The display name, cut to 8 characters.
    void getParameterName(VstInt32 index, char* text) override;
    // The value as a host shows it: knobs 0.0 to 10.0, switches by the state they select
    // ("1x", "MONO"). At most 8 characters.
    void getParameterDisplay(VstInt32 index, char* text) override;
    bool getEffectName(char* name) override;
    bool getProductString(char* text) override;
    bool getVendorString(char* text) override;
    VstInt32 getVendorVersion() override;

    // The effect built from a model text, as createEffectInstance builds it from the
    // built-in one: in flush-to-zero mode, the caller's floating-point mode restored on
    // every way out. A failure of the vkr::VKRException family closes the logger and comes
    // out as a vkr::VKRException with the same message; others pass unchanged.
    static VkrVST2Effect* create(audioMasterCallback audioMaster, const std::string& model);
    // The steps of create on the given fresh driver: factories, model, effect, handlers,
    // tables, controls, editor. What fails passes out unchanged.
    static std::unique_ptr<VkrVST2Effect> build(audioMasterCallback audioMaster,
                                                std::shared_ptr<vkr::Driver> driver,
                                                const std::string& model);

    // Construction steps: the volume-control handlers on the cheap second stages' biquads,
    // the tube tables into the model's lookup elements, the controls' transfer functions
    // (and the mono flag from "Stereo"), the editor.
    void attachVolumeControlHandlers();
    void updateLookupTables();
    void initControls();
    // Takes the controls whose changes must not step the sound from the driver (ramps and
    // fades on the audio thread, ControlTransitions).
    void attachTransitions();
    void attachEditor(AEffEditor* newEditor);

    std::shared_ptr<vkr::Driver>& getDriver() { return driver; }
    std::shared_ptr<std::vector<std::shared_ptr<vkr::Control>>>& getControls() { return controls; }
    bool isMonoOutput() const { return isMono.load(); }
    // The number of settling blocks resume runs for a rate and block size: 0.2 s of
    // audio, truncated to whole blocks, plus one; at most maxSettlingBlocks + 1.
    static int settlingBlocks(double rate, long blockSize);

    static constexpr VstInt32 uniqueId = ('w' << 24) | ('3' << 16) | ('R' << 8) | 'z';
    static constexpr long defaultBlockSize = 480;
    static constexpr float defaultSampleRate = 48000.0f;
    static constexpr long maxBlockSize = 16384;
    static constexpr int maxSettlingBlocks = 4096;
    // The block the settling runs in, whatever the host's block size.
    static constexpr long settlingBlockSize = 480;

private:
    // Holds the effect for a configuration change: waits while a block runs, and blocks
    // that arrive meanwhile are answered with silence.
    class Configuring {
    public:
        explicit Configuring(VkrVST2Effect& effect);
        ~Configuring();
        Configuring(const Configuring&) = delete;
        Configuring& operator=(const Configuring&) = delete;

    private:
        VkrVST2Effect& effect;
    };

    void run(float** hostInputs, float** outputs, std::size_t frames);
    // The host's answer to whether input pin 1 is connected, asked when the connections may
    // have changed (resume, start of processing) rather than on the audio thread; a host
    // that fails to answer leaves the previous answer.
    void readInputConnection();

    std::atomic<bool> isMono{true};
    std::shared_ptr<vkr::Driver> driver;
    std::shared_ptr<std::vector<std::shared_ptr<vkr::Control>>> controls;
    std::shared_ptr<std::vector<float*>> inputs;
    // Set while a block runs or the configuration changes.
    std::atomic<bool> busy{false};
    // Connected until the host says otherwise.
    std::atomic<bool> input1Connected{true};
    // The control whose value sets the mono flag; -1 when the model has none.
    long stereoControl = -1;
    EditorParameterSink* editorSink = nullptr;
    // What hosts are told about each parameter, in control order.
    std::vector<ParameterInfo> parameterInfo;
    std::unique_ptr<ControlTransitions> transitions;
};

#endif
