#ifndef VKR_TOOLS_HOST_VSTPLUGIN_H
#define VKR_TOOLS_HOST_VSTPLUGIN_H

// A VST 2.4 plug-in library loaded into this process, and the host's side of its callback:
// the offline host and the host-side tests drive plug-ins through it.

#include <array>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "vst/AEffect.h"

namespace vkr::host {

// A plug-in that cannot be loaded or refuses a step; the message says which and why.
class HostError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class VstPlugin {
public:
    // A parameter change the plug-in reported (automate, begin edit, end edit).
    struct Edit {
        VstInt32 opcode;
        VstInt32 index;
        float value;
    };

    // Loads the library (a path without a folder is taken in the current folder, never
    // searched for) and builds the effect through VSTPluginMain, or main for older
    // libraries.
    explicit VstPlugin(const std::string& path);
    // Suspends the effect if it runs, closes it and unloads the library.
    ~VstPlugin();
    VstPlugin(const VstPlugin&) = delete;
    VstPlugin& operator=(const VstPlugin&) = delete;

    // The plug-in's record; null once the effect is closed.
    AEffect* effect() const { return aeffect; }
    const std::string& path() const { return libraryPath; }

    VstIntPtr dispatch(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0,
                       void* ptr = nullptr, float opt = 0.0f);

    // The usual steps of a host. setSampleRate and setBlockSize also set what the host
    // answers when the plug-in asks for them.
    void open();
    void setSampleRate(float rate);
    void setBlockSize(VstInt32 frames);
    void resume();  // mains changed 1, start process
    void suspend(); // mains changed 0, stop process
    void close();   // the effect deletes itself; effect() is null afterwards
    bool isResumed() const { return resumed; }

    VstInt32 numInputs() const;
    VstInt32 numOutputs() const;
    VstInt32 numParameters() const;
    // The name the plug-in reports (the host's buffer is large; the text is cut at its end).
    std::string parameterName(VstInt32 index);
    std::vector<std::string> parameterNames();
    float getParameter(VstInt32 index);
    void setParameter(VstInt32 index, float value);
    // The index of the parameter a user names: the name the plug-in reports, or, since
    // plug-ins cut names to 8 characters, a longer name starting with such a cut name;
    // letter case is ignored when nothing matches exactly. HostError names the choices
    // when there is no match or more than one.
    VstInt32 findParameter(const std::string& name);
    void processReplacing(float** inputs, float** outputs, VstInt32 frames);

    // Inputs from `count` on are reported as not connected (default: all connected).
    void setConnectedInputs(VstInt32 count) { connectedInputs.store(count); }
    // How often the plug-in called back with an opcode (opcodes 0 to 127).
    long hostCalls(VstInt32 opcode) const;
    std::vector<Edit> edits() const;

    // A host callback: its opcode and the thread the plug-in made it on.
    struct Callback {
        VstInt32 opcode;
        std::thread::id thread;
    };
    // From now on every host callback is recorded with its thread.
    void recordCallbacks() { recording.store(true); }
    std::vector<Callback> callbacks() const;

    // The host callback handed to VSTPluginMain, for tests that call an entry function
    // themselves; it answers for the plug-in being loaded on this thread or the one whose
    // record it is given.
    static VstIntPtr hostCallback(AEffect* effect, VstInt32 opcode, VstInt32 index,
                                  VstIntPtr value, void* ptr, float opt);

private:
    VstIntPtr answer(VstInt32 opcode, VstInt32 index, VstIntPtr value, float opt);
    void record(VstInt32 opcode);
    void requireEffect(const char* step) const;

    std::string libraryPath;
    void* library = nullptr;
    AEffect* aeffect = nullptr;
    bool resumed = false;
    std::atomic<float> hostSampleRate{44100.0f};
    std::atomic<VstInt32> hostBlockSize{1024};
    std::atomic<VstInt32> connectedInputs{1 << 30};
    std::array<std::atomic<long>, 128> calls{};
    mutable std::mutex editsLock;
    std::vector<Edit> editList;
    std::atomic<bool> recording{false};
    mutable std::mutex callbacksLock;
    std::vector<Callback> callbackList;
};

} // namespace vkr::host

#endif
