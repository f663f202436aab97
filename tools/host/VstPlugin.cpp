/*
 * Loads a plug-in library with dlopen, gets its effect record from the entry function and drives
 * it through the record's function pointers, while answering the calls the plug-in makes back.
 * Outgoing calls check that the record is still there and then go to its dispatcher. Incoming
 * calls reach the static hostCallback, which finds the object through the record's user field or,
 * while the entry function runs, through the thread-local loading, then records and answers them.
 * The edit and callback lists are kept under mutexes and the answered settings are atomic, because
 * a plug-in may call back on other threads.
 */
#include "host/VstPlugin.h"

#include <dlfcn.h>

#include <algorithm>
#include <cctype>

namespace vkr::host {

namespace {

using EntryFunction = AEffect* (*)(audioMasterCallback);

// The plug-in being built on this thread: it may call back before its record exists.
thread_local VstPlugin* loading = nullptr;

bool sameLetters(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

} // namespace

VstPlugin::VstPlugin(const std::string& path)
    : libraryPath(path.find('/') == std::string::npos ? "./" + path : path) {
    // Clears an older error, so that the text read after a failed dlopen belongs to this call.
    dlerror();
    // RTLD_NOW makes unresolved functions fail here instead of in the middle of processing;
    // RTLD_LOCAL keeps the plug-in's symbols from being bound by libraries loaded later.
    library = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* why = dlerror();
        throw HostError("cannot load " + path + ": " + (why ? why : "unknown error"));
    }
    auto entry = reinterpret_cast<EntryFunction>(dlsym(library, "VSTPluginMain"));
    if (!entry)
        entry = reinterpret_cast<EntryFunction>(dlsym(library, "main"));
    if (!entry) {
        // The destructor does not run when the constructor throws, so each failure path unloads
        // the library itself.
        dlclose(library);
        throw HostError(path + " is not a VST 2.4 plug-in: it exports neither VSTPluginMain nor main");
    }
    // The previous value is put back after the entry call, whether it returned or threw, so a
    // plug-in loaded from inside another one's entry function does not disturb the outer load.
    VstPlugin* outer = loading;
    loading = this;
    try {
        aeffect = entry(hostCallback);
    } catch (...) {
        aeffect = nullptr;
    }
    loading = outer;
    // The order matters: the pointer is tested before it is read, and the magic before the
    // function fields, which mean nothing in a record of another kind.
    const char* fault = nullptr;
    if (!aeffect)
        fault = "the plug-in did not build its effect";
    else if (aeffect->magic != kEffectMagic)
        fault = "the plug-in's record is not a VST effect";
    else if (!aeffect->dispatcher || !aeffect->setParameter || !aeffect->getParameter)
        fault = "the plug-in's record lacks its functions";
    if (fault) {
        // A record that is not a VST effect is not ours to close.
        aeffect = nullptr;
        dlclose(library);
        throw HostError(path + ": " + fault);
    }
    // From here callbacks find this object through the record, on whatever thread they come. The
    // record holds the object's address, so the object must stay where it is.
    aeffect->user = this;
}

VstPlugin::~VstPlugin() {
    // A destructor must not let exceptions out. The effect is closed before dlclose, since its
    // code lives in the library.
    try {
        if (resumed)
            suspend();
        close();
    } catch (...) {
    }
    if (library)
        dlclose(library);
}

VstIntPtr VstPlugin::dispatch(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) {
    requireEffect("dispatch");
    return aeffect->dispatcher(aeffect, opcode, index, value, ptr, opt);
}

void VstPlugin::open() { dispatch(effOpen); }

void VstPlugin::setSampleRate(float rate) {
    // Stored before the dispatch, so a plug-in that asks for the rate while handling the opcode
    // already gets the new one. setBlockSize keeps the same order.
    hostSampleRate.store(rate);
    dispatch(effSetSampleRate, 0, 0, nullptr, rate);
}

void VstPlugin::setBlockSize(VstInt32 frames) {
    hostBlockSize.store(frames);
    dispatch(effSetBlockSize, 0, frames);
}

void VstPlugin::resume() {
    dispatch(effMainsChanged, 0, 1);
    dispatch(effStartProcess);
    resumed = true;
}

void VstPlugin::suspend() {
    dispatch(effMainsChanged, 0, 0);
    dispatch(effStopProcess);
    resumed = false;
}

void VstPlugin::close() {
    if (!aeffect)
        return;
    // The member is cleared before effClose is sent, because the effect deletes itself in that
    // call. A second close then returns at once, and the dispatcher is called directly since
    // dispatch would refuse a null record.
    AEffect* closing = aeffect;
    aeffect = nullptr;
    resumed = false;
    closing->dispatcher(closing, effClose, 0, 0, nullptr, 0.0f);
}

VstInt32 VstPlugin::numInputs() const {
    requireEffect("numInputs");
    return aeffect->numInputs;
}

VstInt32 VstPlugin::numOutputs() const {
    requireEffect("numOutputs");
    return aeffect->numOutputs;
}

VstInt32 VstPlugin::numParameters() const {
    requireEffect("numParameters");
    return aeffect->numParams;
}

std::string VstPlugin::parameterName(VstInt32 index) {
    // Far larger than the 8 characters and zero a plug-in should write.
    char text[256] = {};
    dispatch(effGetParamName, index, 0, text);
    // Ends the text even if the plug-in filled the whole buffer; if it wrote nothing, the zeroed
    // buffer gives an empty name.
    text[sizeof text - 1] = '\0';
    return text;
}

std::vector<std::string> VstPlugin::parameterNames() {
    std::vector<std::string> names;
    for (VstInt32 i = 0; i < numParameters(); ++i)
        names.push_back(parameterName(i));
    return names;
}

float VstPlugin::getParameter(VstInt32 index) {
    requireEffect("getParameter");
    return aeffect->getParameter(aeffect, index);
}

void VstPlugin::setParameter(VstInt32 index, float value) {
    requireEffect("setParameter");
    aeffect->setParameter(aeffect, index, value);
}

VstInt32 VstPlugin::findParameter(const std::string& name) {
    const std::vector<std::string> names = parameterNames();
    // Collects the indexes whose reported name fits under the given comparison. With
    // "FeedbackGain" asked for, a reported "Feedback" is exactly 8 characters long and equals the
    // first 8 of the request, so it fits as a cut name. Parameters with empty names are passed
    // over.
    auto matches = [&](auto&& same) {
        std::vector<VstInt32> found;
        for (size_t i = 0; i < names.size(); ++i) {
            const std::string& reported = names[i];
            bool cut = reported.size() == 8 && name.size() > 8;
            if (!reported.empty() && (same(reported, name) || (cut && same(reported, name.substr(0, 8)))))
                found.push_back(static_cast<VstInt32>(i));
        }
        return found;
    };
    std::vector<VstInt32> found = matches([](const std::string& a, const std::string& b) { return a == b; });
    // Case is ignored only when the first pass found nothing: with "Mix" and "mix" reported, "mix"
    // picks the second, while "MIX" fits both and is refused as ambiguous.
    if (found.empty())
        found = matches(sameLetters);
    if (found.size() == 1)
        return found[0];
    std::string list;
    for (const std::string& n : names)
        list += (list.empty() ? "" : ", ") + n;
    throw HostError((found.empty() ? "unknown parameter '" : "ambiguous parameter '") + name +
                    "'; the plug-in has: " + (list.empty() ? "no parameters" : list));
}

void VstPlugin::processReplacing(float** inputs, float** outputs, VstInt32 frames) {
    // Unlike the other calls this one does not throw: without a record or a processing function it
    // returns and leaves the outputs as they were.
    if (aeffect && aeffect->processReplacing)
        aeffect->processReplacing(aeffect, inputs, outputs, frames);
}

long VstPlugin::hostCalls(VstInt32 opcode) const {
    return opcode >= 0 && opcode < static_cast<VstInt32>(calls.size()) ? calls[static_cast<size_t>(opcode)].load() : 0;
}

std::vector<VstPlugin::Edit> VstPlugin::edits() const {
    // Hands out a copy made under the lock, so the caller can walk it while the plug-in goes on
    // reporting edits.
    std::lock_guard<std::mutex> guard(editsLock);
    return editList;
}

VstIntPtr VstPlugin::hostCallback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value,
                                  void*, float opt) {
    VstPlugin* host = effect && effect->user ? static_cast<VstPlugin*>(effect->user) : loading;
    if (host)
        host->record(opcode);
    // Answered even when no host object is known, as plug-ins commonly ask for the version first
    // thing in their entry function.
    if (opcode == audioMasterVersion)
        return kVstVersion;
    return host ? host->answer(opcode, index, value, opt) : 0;
}

std::vector<VstPlugin::Callback> VstPlugin::callbacks() const {
    std::lock_guard<std::mutex> guard(callbacksLock);
    return callbackList;
}

void VstPlugin::record(VstInt32 opcode) {
    // Keeps callbacks free of the lock and of list growth until recordCallbacks has been called.
    if (!recording.load(std::memory_order_relaxed))
        return;
    std::lock_guard<std::mutex> guard(callbacksLock);
    callbackList.push_back({opcode, std::this_thread::get_id()});
}

VstIntPtr VstPlugin::answer(VstInt32 opcode, VstInt32 index, VstIntPtr value, float opt) {
    if (opcode >= 0 && opcode < static_cast<VstInt32>(calls.size()))
        calls[static_cast<size_t>(opcode)].fetch_add(1, std::memory_order_relaxed);
    switch (opcode) {
    case audioMasterAutomate:
    case audioMasterBeginEdit:
    case audioMasterEndEdit: {
        std::lock_guard<std::mutex> guard(editsLock);
        editList.push_back({opcode, index, opt});
        return 1;
    }
    case audioMasterPinConnected:
        // 0 means connected; outputs always are.
        return value != 0 && index >= connectedInputs.load() ? 1 : 0;
    case audioMasterGetSampleRate: {
        // A rate a test set on purpose may be no number at all; it is answered as none.
        float rate = hostSampleRate.load();
        // A NaN fails both comparisons and gives 0. The cast drops any fraction, so 44100.5 is
        // answered as 44100.
        return rate > 0.0f && rate < 1e9f ? static_cast<VstIntPtr>(rate) : 0;
    }
    case audioMasterGetBlockSize:
        return hostBlockSize.load();
    default:
        return 0;
    }
}

void VstPlugin::requireEffect(const char* step) const {
    if (!aeffect)
        throw HostError(std::string(step) + ": the effect of " + libraryPath + " is closed");
}

} // namespace vkr::host
