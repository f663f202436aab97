#ifndef VKR_PLATFORM_VSTGUI_EDITQUEUE_H
#define VKR_PLATFORM_VSTGUI_EDITQUEUE_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace VSTGUI {

// The user's edits of parameters (gesture begin, new value, gesture end), in the order the
// window made them, waiting for the host's own thread to pass them on. The window's thread
// adds, the host's thread takes; neither is the audio thread, so a short lock guards the list.
//
// Values in a row for the same parameter keep only the last one, so a drag queues one value
// per pass of the host. A list that still grows to kCompactAt edits (a host that does not
// take them) is folded into, per parameter, its last value and the gestures that balance
// what came before: nothing the host needs is lost and the list stays small.
class EditQueue {
public:
    struct Edit {
        enum Kind : uint8_t { Begin, Value, End };
        Kind kind;
        int32_t index;
        float value; // Value only
        bool operator==(const Edit& o) const {
            return kind == o.kind && index == o.index && (kind != Value || value == o.value);
        }
    };

    static constexpr std::size_t kCompactAt = 1024;

    // Values of the parameters 0 ... count - 1 are counted until delivered (see hasValue).
    explicit EditQueue(int32_t count);

    void begin(int32_t index) { push({Edit::Begin, index, 0.0f}); }
    void value(int32_t index, float v) { push({Edit::Value, index, v}); }
    void end(int32_t index) { push({Edit::End, index, 0.0f}); }

    // Takes every queued edit out, oldest first. Values taken count as waiting until done().
    std::vector<Edit> take();
    // A taken edit has been passed on.
    void done(const Edit& edit);
    // Drops every queued edit.
    void clear();

    // True while a value of the parameter is queued, or taken and not yet done: the window
    // then shows a newer value than the effect holds.
    bool hasValue(int32_t index) const;

private:
    void push(const Edit& edit);
    void compact();
    std::atomic<int32_t>* counter(int32_t index) const;

    mutable std::mutex lock;
    std::vector<Edit> edits;
    const int32_t count;
    std::unique_ptr<std::atomic<int32_t>[]> waiting; // values not yet done, per parameter
};

} // namespace VSTGUI

#endif
