#ifndef VKR_PLATFORM_LV2_LV2EFFECT_H
#define VKR_PLATFORM_LV2_LV2EFFECT_H

// An LV2 plug-in instance around a VST 2.4 effect of this process: the effect is built by its
// factory (createEffectInstance) and driven through its AEffect record, as a VST host drives
// it, so both faces run the same code. Ports, in index order: the effect's audio inputs, its
// audio outputs, then one control input per parameter.
//
// The effect's host callback answers as a host would: VST version 2400, every pin connected,
// the instance's rate and block size; everything else 0.
//
// run hands the control values that changed since they were last handed over to the
// effect's setParameter (a value is compared by its bits, so a NaN the host keeps sending is
// handed over once), then the audio to processReplacing, in pieces for blocks longer than
// VstInt32 can count. It allocates nothing, takes no lock and throws nothing. Outside
// activate ... deactivate the outputs are silence.
//
// Threads: control ports are read with atomic loads, so a host may write them from another
// thread; activate and deactivate may come from another thread than run (the effect's resume
// and suspend wait for a running block).

#include <lv2/core/lv2.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "vst/AEffect.h"

class AudioEffect;

namespace vkr::lv2 {

using EffectFactory = AudioEffect* (*)(audioMasterCallback);

class Lv2Effect {
public:
    // Block length the effect is told when the host gives none (bufsz options).
    static constexpr int32_t defaultBlockLength = 1024;

    // Null when the rate is not a positive finite number or the factory builds no effect.
    // features: the host's; read for urid:map and the block length options.
    static std::unique_ptr<Lv2Effect> create(EffectFactory factory, double rate,
                                             const LV2_Feature* const* features);
    // Deactivates and closes the effect.
    ~Lv2Effect();
    Lv2Effect(const Lv2Effect&) = delete;
    Lv2Effect& operator=(const Lv2Effect&) = delete;

    // A port index out of range is ignored; null disconnects.
    void connectPort(uint32_t port, void* data);
    // Hands the connected control values over, then resumes the effect (mains on, start
    // processing). Nothing when already active.
    void activate();
    void run(uint32_t frames);
    // Stops processing and suspends the effect. Nothing when not active.
    void deactivate();

    // The host callback the effect is built with.
    static VstIntPtr hostCallback(AEffect* effect, VstInt32 opcode, VstInt32 index,
                                  VstIntPtr value, void* ptr, float opt);

private:
    Lv2Effect(AEffect* record, float rate, int32_t block);
    void handOverControls();
    VstIntPtr dispatch(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, float opt = 0.0f);

    AEffect* aeffect;
    float rate;
    int32_t block;
    uint32_t ins, outs, params;
    // Per port, the host's buffer.
    std::vector<float*> ports;
    // Per control: the bits of the value last handed to the effect, with bit 32 set once one
    // was (atomic, for an activate that a host calls beside run).
    std::vector<std::atomic<uint64_t>> sent;
    // The channel pointers handed to processReplacing.
    std::vector<float*> inPointers, outPointers;
    std::atomic<bool> active{false};
};

} // namespace vkr::lv2

#endif
