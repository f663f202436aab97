/*
 * Queues edits under a mutex and keeps an atomic count of undelivered values per parameter beside
 * the list. An edit enters through push, leaves in a batch through take, and its count drops only
 * when the taker calls done. hasValue reads the counts without the mutex, so asking never waits
 * for the list.
 */
#include "vstgui/EditQueue.h"

#include <algorithm>

namespace VSTGUI {

EditQueue::EditQueue(int32_t count_)
    : count(std::max<int32_t>(count_, 0)),
      waiting(std::make_unique<std::atomic<int32_t>[]>(static_cast<std::size_t>(count))) {
    for (int32_t i = 0; i < count; ++i)
        waiting[static_cast<std::size_t>(i)].store(0, std::memory_order_relaxed);
}

// Null for an index outside 0 to count - 1; such edits are still queued, but hasValue stays false
// for them.
std::atomic<int32_t>* EditQueue::counter(int32_t index) const {
    return index >= 0 && index < count ? &waiting[static_cast<std::size_t>(index)] : nullptr;
}

void EditQueue::push(const Edit& edit) {
    std::lock_guard<std::mutex> guard(lock);
    if (edit.kind == Edit::Value && !edits.empty() && edits.back().kind == Edit::Value &&
        edits.back().index == edit.index) {
        // The count stays as it is, because there is still one queued entry to be matched by one
        // done().
        edits.back().value = edit.value;
        return;
    }
    if (edit.kind == Edit::Value)
        if (std::atomic<int32_t>* c = counter(edit.index))
            c->fetch_add(1, std::memory_order_acq_rel);
    edits.push_back(edit);
    if (edits.size() >= kCompactAt)
        compact();
}

// Runs with the mutex held by push. Order is kept within a parameter, but the result is grouped by
// parameter.
void EditQueue::compact() {
    struct Summary {
        int32_t index;
        int depth = 0;    // gestures begun minus ended, from the list's start
        int minDepth = 0; // below 0: gestures begun before the list ended in it
        bool sawBegin = false;
        int values = 0;
        float last = 0.0f;
    };
    std::vector<Summary> summaries; // in order of first appearance
    for (const Edit& e : edits) {
        auto it = std::find_if(summaries.begin(), summaries.end(),
                               [&](const Summary& s) { return s.index == e.index; });
        if (it == summaries.end())
            it = summaries.insert(summaries.end(), Summary{e.index});
        switch (e.kind) {
        case Edit::Begin:
            ++it->depth;
            it->sawBegin = true;
            break;
        case Edit::End:
            it->minDepth = std::min(it->minDepth, --it->depth);
            break;
        case Edit::Value:
            ++it->values;
            it->last = e.value;
            break;
        }
    }
    std::vector<Edit> folded;
    for (const Summary& s : summaries) {
        // Begin, End, Begin gives depth 1 and minDepth 0: no closes, one open. End, Begin gives
        // depth 0 and minDepth -1: one close, then one open.
        const int closes = -s.minDepth;
        const int opens = s.depth - s.minDepth;
        const bool hasValue = s.values > 0;
        auto add = [&](Edit::Kind kind, int times) {
            for (int n = 0; n < times; ++n)
                folded.push_back({kind, s.index, kind == Edit::Value ? s.last : 0.0f});
        };
        if (closes > 0) {
            // The value belongs to the gesture the host already saw begin.
            add(Edit::Value, hasValue);
            add(Edit::End, closes);
            add(Edit::Begin, opens);
        } else if (opens > 0) {
            add(Edit::Begin, opens);
            add(Edit::Value, hasValue);
        } else if (hasValue && s.sawBegin) {
            // Gestures that all ended within the list become one gesture around the last value;
            // without a value they vanish.
            add(Edit::Begin, 1);
            add(Edit::Value, 1);
            add(Edit::End, 1);
        } else {
            add(Edit::Value, hasValue);
        }
        // Five values folded into one take 4 off the count, leaving one for the later done().
        // Values already taken keep their share.
        if (std::atomic<int32_t>* c = counter(s.index))
            c->fetch_sub(s.values - (hasValue ? 1 : 0), std::memory_order_acq_rel);
    }
    edits.swap(folded);
}

std::vector<EditQueue::Edit> EditQueue::take() {
    std::lock_guard<std::mutex> guard(lock);
    std::vector<Edit> out;
    out.swap(edits);
    return out;
}

// Takes no lock, so clear can call it while holding the mutex, which is not recursive.
void EditQueue::done(const Edit& edit) {
    if (edit.kind == Edit::Value)
        if (std::atomic<int32_t>* c = counter(edit.index))
            c->fetch_sub(1, std::memory_order_acq_rel);
}

void EditQueue::clear() {
    std::lock_guard<std::mutex> guard(lock);
    for (const Edit& e : edits)
        done(e);
    edits.clear();
}

bool EditQueue::hasValue(int32_t index) const {
    std::atomic<int32_t>* c = counter(index);
    return c && c->load(std::memory_order_acquire) > 0;
}

} // namespace VSTGUI
