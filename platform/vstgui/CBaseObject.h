#ifndef VKR_PLATFORM_VSTGUI_CBASEOBJECT_H
#define VKR_PLATFORM_VSTGUI_CBASEOBJECT_H

#include <atomic>
#include <cstdint>

namespace VSTGUI {

// Reference-counted base of every kit object. A new object holds one reference, owned by
// whoever made it; remember() adds one, forget() drops one and deletes the object with the
// last. Counting is atomic, so references may be dropped on any thread.
class CBaseObject {
public:
    CBaseObject();
    CBaseObject(const CBaseObject&) = delete;
    CBaseObject& operator=(const CBaseObject&) = delete;

    void remember() { references.fetch_add(1, std::memory_order_relaxed); }
    void forget();
    int32_t getNbReference() const { return references.load(std::memory_order_relaxed); }

    // Kit objects alive in the process, for leak checks.
    static int64_t getLiveObjectCount();

protected:
    virtual ~CBaseObject();

private:
    std::atomic<int32_t> references{1};
};

} // namespace VSTGUI

#endif
