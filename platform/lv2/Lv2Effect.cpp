/*
 * Runs a VST 2.4 effect as the processing half of an LV2 plug-in. create builds the effect, wraps
 * its AEffect record in an instance, then opens it and tells it the rate and block length. The
 * host connects ports, activates, and calls run, which passes changed controls to the effect
 * before the audio. The active flag decides whether run processes or writes silence, and
 * aeffect->user leads the effect's callbacks back to the instance.
 */
#include "lv2/Lv2Effect.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "lv2/Features.h"
#include "vst/AudioEffect.h"
#include "vst/CallGuard.h"

namespace vkr::lv2 {

namespace {

// Longest piece handed to processReplacing at once.
constexpr uint32_t maxPiece = 1u << 30;

// The block length from the host's options: the largest it will run, else its usual one;
// 0 when it tells neither.
int32_t blockLengthOption(const LV2_Feature* const* features) {
    const auto* map = static_cast<const LV2_URID_Map*>(featureData(features, LV2_URID__map));
    const auto* options = static_cast<const LV2_Options_Option*>(featureData(features, LV2_OPTIONS__options));
    // Option keys and types are numbers that the host's map assigns, so without a map the options
    // cannot be recognised.
    if (!map || !map->map || !options)
        return 0;
    const LV2_URID intType = map->map(map->handle, LV2_ATOM__Int);
    const LV2_URID longType = map->map(map->handle, LV2_ATOM__Long);
    const LV2_URID maxKey = map->map(map->handle, LV2_BUF_SIZE__maxBlockLength);
    const LV2_URID nominalKey = map->map(map->handle, LV2_BUF_SIZE__nominalBlockLength);
    int64_t maxLength = 0, nominal = 0;
    // The array ends at the entry whose key and value are both zero.
    for (const LV2_Options_Option* o = options; o->key || o->value; ++o) {
        if (!o->value || (o->key != maxKey && o->key != nominalKey))
            continue;
        int64_t v = 0;
        // Type and size must both match before the value is read; an entry of another type is
        // passed over. If a key comes twice, the later readable entry counts.
        if (o->type == intType && o->size == sizeof(int32_t))
            v = *static_cast<const int32_t*>(o->value);
        else if (o->type == longType && o->size == sizeof(int64_t))
            v = *static_cast<const int64_t*>(o->value);
        else
            continue;
        (o->key == maxKey ? maxLength : nominal) = v;
    }
    // A maximum of 0 with a nominal length of 512 gives 512; a maximum of 4096 wins over it.
    const int64_t length = maxLength > 0 ? maxLength : nominal;
    if (length <= 0)
        return 0;
    // A Long option can exceed 32 bits: 4294967296 becomes 2147483647.
    return static_cast<int32_t>(std::min<int64_t>(length, std::numeric_limits<int32_t>::max()));
}

// Relaxed order is enough, because a control value stands alone and no other data is published
// with it.
float loadControl(const float* port) {
    float v;
    __atomic_load(port, &v, __ATOMIC_RELAXED);
    return v;
}

} // namespace

std::unique_ptr<Lv2Effect> Lv2Effect::create(EffectFactory factory, double rate,
                                             const LV2_Feature* const* features) {
    // Written so that NaN fails the comparison too; the upper bound refuses infinity and rates
    // that a float cannot hold.
    if (!factory || !(rate > 0.0 && rate <= std::numeric_limits<float>::max()))
        return nullptr;
    // The instance does not exist yet during this call, so the effect learns rate and block size
    // from the dispatcher calls below.
    AudioEffect* effect = vst::guarded<AudioEffect*>(nullptr, [&] { return factory(&Lv2Effect::hostCallback); });
    if (!effect)
        return nullptr;
    int32_t block = blockLengthOption(features);
    if (block <= 0)
        block = defaultBlockLength;
    std::unique_ptr<Lv2Effect> instance;
    try {
        instance.reset(new Lv2Effect(effect->getAeffect(), static_cast<float>(rate), block));
    } catch (...) {
        // When the constructor throws, no destructor runs, so the effect has to be closed here.
        // Once the instance exists, its destructor does this.
        effect->getAeffect()->dispatcher(effect->getAeffect(), effClose, 0, 0, nullptr, 0.0f);
        throw;
    }
    instance->dispatch(effOpen);
    instance->dispatch(effSetSampleRate, 0, 0, instance->rate);
    instance->dispatch(effSetBlockSize, 0, block);
    return instance;
}

// Negative counts become 0. With 2 inputs, 2 outputs and 3 parameters there are 7 ports, and the
// controls are ports 4 to 6. ports is sized from ins, outs and params, so those must stay declared
// before it. The pointer arrays keep at least one entry, so the effect gets a non-null array even
// without channels.
Lv2Effect::Lv2Effect(AEffect* record, float rate, int32_t block)
    : aeffect(record),
      rate(rate),
      block(block),
      ins(static_cast<uint32_t>(std::max(record->numInputs, 0))),
      outs(static_cast<uint32_t>(std::max(record->numOutputs, 0))),
      params(static_cast<uint32_t>(std::max(record->numParams, 0))),
      ports(ins + outs + params, nullptr),
      sent(params),
      inPointers(std::max(ins, 1u), nullptr),
      outPointers(std::max(outs, 1u), nullptr) {
    aeffect->user = this;
}

Lv2Effect::~Lv2Effect() {
    deactivate();
    // Cleared before closing, so a callback made during effClose finds no instance and gets 0 for
    // rate and block size.
    aeffect->user = nullptr;
    dispatch(effClose); // the effect deletes itself
}

VstIntPtr Lv2Effect::dispatch(VstInt32 opcode, VstInt32 index, VstIntPtr value, float opt) {
    return aeffect->dispatcher(aeffect, opcode, index, value, nullptr, opt);
}

VstIntPtr Lv2Effect::hostCallback(AEffect* effect, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    // Without an instance, the rate and block size are answered with 0.
    const Lv2Effect* self = effect ? static_cast<const Lv2Effect*>(effect->user) : nullptr;
    switch (opcode) {
    case audioMasterVersion:
        return kVstVersion;
    case audioMasterGetSampleRate:
        return self ? static_cast<VstIntPtr>(self->rate) : 0;
    case audioMasterGetBlockSize:
        return self ? self->block : 0;
    default:
        // Pin connected: 0 is connected. Automation: the ports are the host's, nothing to tell.
        return 0;
    }
}

void Lv2Effect::connectPort(uint32_t port, void* data) {
    if (port < ports.size())
        ports[port] = static_cast<float*>(data);
}

void Lv2Effect::handOverControls() {
    float* const* control = ports.data() + ins + outs;
    for (uint32_t i = 0; i < params; ++i) {
        if (!control[i])
            continue;
        const float v = loadControl(control[i]);
        uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        // Bit 32 separates "0.0 was handed over" (0x100000000) from "nothing yet" (0). 1.0 gives
        // 0x13F800000.
        const uint64_t mark = (uint64_t{1} << 32) | bits;
        if (sent[i].load(std::memory_order_relaxed) == mark)
            continue;
        sent[i].store(mark, std::memory_order_relaxed);
        aeffect->setParameter(aeffect, static_cast<VstInt32>(i), v);
    }
}

void Lv2Effect::activate() {
    if (active.load())
        return;
    // Controls go first, so the effect resumes with the host's current values.
    handOverControls();
    dispatch(effMainsChanged, 0, 1);
    dispatch(effStartProcess);
    // Set last: a run on another thread writes silence until the effect has been started.
    active.store(true);
}

void Lv2Effect::deactivate() {
    // The exchange lets one caller through, so the destructor's call after the host's own does
    // nothing. It also turns later runs to silence before the effect is stopped.
    if (!active.exchange(false))
        return;
    dispatch(effStopProcess);
    dispatch(effMainsChanged, 0, 0);
}

void Lv2Effect::run(uint32_t frames) {
    // Done even while inactive or for 0 frames, so parameters keep following the ports.
    handOverControls();
    float* const* in = ports.data();
    float* const* out = ports.data() + ins;
    if (!active.load()) {
        for (uint32_t c = 0; c < outs; ++c)
            if (out[c] && frames > 0)
                std::memset(out[c], 0, sizeof(float) * frames);
        return;
    }
    for (uint32_t done = 0; done < frames;) {
        // 4294967295 frames take four pieces, the last one a frame shorter than the rest.
        const uint32_t n = std::min(frames - done, maxPiece);
        // An unconnected port stays null in later pieces too, instead of becoming null plus an
        // offset.
        for (uint32_t c = 0; c < ins; ++c)
            inPointers[c] = in[c] ? in[c] + done : nullptr;
        for (uint32_t c = 0; c < outs; ++c)
            outPointers[c] = out[c] ? out[c] + done : nullptr;
        aeffect->processReplacing(aeffect, inPointers.data(), outPointers.data(), static_cast<VstInt32>(n));
        done += n;
    }
}

} // namespace vkr::lv2
