/*
 * Counts references per object and live objects per process, both atomically.
 */
#include "vstgui/CBaseObject.h"

namespace VSTGUI {

namespace {
std::atomic<int64_t> liveObjects{0};
}

CBaseObject::CBaseObject() { liveObjects.fetch_add(1, std::memory_order_relaxed); }

CBaseObject::~CBaseObject() { liveObjects.fetch_sub(1, std::memory_order_relaxed); }

void CBaseObject::forget() {
    // fetch_sub returns the count before the drop, so 1 means that this was the last reference.
    if (references.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete this;
}

int64_t CBaseObject::getLiveObjectCount() { return liveObjects.load(std::memory_order_relaxed); }

} // namespace VSTGUI
