// A small stereo effect that proves the VST layer, the hosts and the host-side harnesses:
// a gain, a channel swap, a mono switch and gain smoothing. It behaves as a careful effect
// must: parameters clamped to [0, 1] with NaN ignored, bad rates and block sizes ignored,
// blocks above the block size processed in pieces, silence for a block that cannot run,
// no allocation and no waiting in processReplacing, configuration changes kept out of a
// running block.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "vst/AudioEffectX.h"

namespace {

enum Parameter { Gain, Swap, Mono, Smoothing, NumParameters };

constexpr const char* names[NumParameters] = {"Gain", "Swap", "Mono", "Smoothing"};
constexpr float defaults[NumParameters] = {0.5f, 0.0f, 0.0f, 0.0f};
constexpr VstInt32 maxBlockSize = 1 << 20;
constexpr float maxSmoothingSeconds = 0.05f;

class TestEffect : public AudioEffectX {
public:
    explicit TestEffect(audioMasterCallback audioMaster)
        : AudioEffectX(audioMaster, 1, NumParameters) {
        setUniqueID(('v' << 24) | ('k' << 16) | ('T' << 8) | 'E');
        setNumInputs(2);
        setNumOutputs(2);
        canDoubleReplacing(false);
        for (int i = 0; i < NumParameters; ++i)
            values[i].store(defaults[i]);
        // Many plug-ins ask the host for its rate and block size while they are built.
        if (audioMaster) {
            auto rate = static_cast<float>(audioMaster(nullptr, audioMasterGetSampleRate, 0, 0, nullptr, 0));
            auto size = audioMaster(nullptr, audioMasterGetBlockSize, 0, 0, nullptr, 0);
            setSampleRate(rate);
            setBlockSize(static_cast<VstInt32>(std::clamp<VstIntPtr>(size, 0, maxBlockSize)));
        }
    }

    void suspend() override {
        Configuring lock(*this);
        suspended = true;
    }

    void resume() override {
        Configuring lock(*this);
        if (left.empty())
            resize(512);
        gain = target();
        suspended = false;
    }

    void setSampleRate(float newRate) override {
        if (!(newRate > 0.0f) || !std::isfinite(newRate))
            return;
        Configuring lock(*this);
        rate = newRate;
    }

    void setBlockSize(VstInt32 n) override {
        if (n <= 0 || n > maxBlockSize)
            return;
        Configuring lock(*this);
        resize(static_cast<size_t>(n));
    }

    void processReplacing(float** inputs, float** outputs, VstInt32 sampleFrames) override {
        const size_t n = static_cast<size_t>(sampleFrames);
        if (busy.exchange(true, std::memory_order_acquire)) {
            silence(outputs, n); // a configuration change is under way
            return;
        }
        if (suspended || left.empty() || !inputs[0])
            silence(outputs, n);
        else
            run(inputs, outputs, n);
        busy.store(false, std::memory_order_release);
    }

    void setParameter(VstInt32 index, float value) override {
        if (static_cast<unsigned>(index) >= NumParameters || std::isnan(value))
            return;
        values[index].store(std::clamp(value, 0.0f, 1.0f));
    }

    float getParameter(VstInt32 index) override {
        return static_cast<unsigned>(index) < NumParameters ? values[index].load() : 0.0f;
    }

    void getParameterName(VstInt32 index, char* text) override {
        if (static_cast<unsigned>(index) >= NumParameters)
            return;
        std::strncpy(text, names[index], 8);
        text[8] = '\0';
    }

    bool getVendorString(char* text) override {
        std::strcpy(text, "vkr tests");
        return true;
    }

    VstInt32 getVendorVersion() override { return 1; }

private:
    // Holds off blocks while the configuration changes; waits for a running block to end.
    class Configuring {
    public:
        explicit Configuring(TestEffect& e) : e(e) {
            while (e.busy.exchange(true, std::memory_order_acquire))
                std::this_thread::yield();
        }
        ~Configuring() { e.busy.store(false, std::memory_order_release); }

    private:
        TestEffect& e;
    };

    float target() const { return 2.0f * values[Gain].load(); }

    void resize(size_t n) {
        left.assign(n, 0.0f);
        right.assign(n, 0.0f);
    }

    void silence(float** outputs, size_t n) {
        for (int c = 0; c < 2; ++c)
            if (outputs[c] && (c == 0 || outputs[c] != outputs[0]))
                std::memset(outputs[c], 0, n * sizeof(float));
    }

    void run(float** inputs, float** outputs, size_t n) {
        const float* inL = inputs[0];
        const float* inR = inputs[1];
        if (!inR || inR == inL || !__isInputConnectedDeprecated(1))
            inR = inL;
        const bool swap = values[Swap].load() > 0.5f;
        const bool mono = values[Mono].load() > 0.5f;
        const float seconds = values[Smoothing].load() * maxSmoothingSeconds;
        const float pole = seconds > 0.0f ? std::exp(-1.0f / (seconds * rate)) : 0.0f;
        const float goal = target();
        float* outL = outputs[0];
        float* outR = outputs[1] != outputs[0] ? outputs[1] : nullptr;
        // In pieces of at most the block size; inputs copied first, so that in-place
        // buffers work.
        for (size_t done = 0; done < n;) {
            const size_t m = std::min(n - done, left.size());
            std::copy(inL + done, inL + done + m, left.begin());
            std::copy(inR + done, inR + done + m, right.begin());
            for (size_t i = 0; i < m; ++i) {
                gain = goal + pole * (gain - goal);
                const float l = left[i] * gain;
                const float r = mono ? l : right[i] * gain;
                left[i] = swap ? r : l;
                right[i] = swap ? l : r;
            }
            if (outL)
                std::copy(left.begin(), left.begin() + m, outL + done);
            if (outR)
                std::copy(right.begin(), right.begin() + m, outR + done);
            done += m;
        }
    }

    std::atomic<float> values[NumParameters];
    std::atomic<bool> busy{false};
    bool suspended = true;
    float rate = 48000.0f;
    float gain = 1.0f;
    std::vector<float> left; // block-size frames each
    std::vector<float> right;
};

} // namespace

AudioEffect* createEffectInstance(audioMasterCallback audioMaster) { return new TestEffect(audioMaster); }
