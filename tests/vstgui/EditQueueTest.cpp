// The queue of the window's edits: order, values in a row folded into the last, the count of
// values not yet passed on, and a list that is never taken folded small without losing what
// the host needs (each parameter's last value, balanced gestures).

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "vstgui/EditQueue.h"

using VSTGUI::EditQueue;
using Edit = EditQueue::Edit;
using Edits = std::vector<Edit>;

namespace VSTGUI {
std::ostream& operator<<(std::ostream& out, const EditQueue::Edit& e) {
    const char* kinds[] = {"begin", "value", "end"};
    out << kinds[e.kind] << " " << e.index;
    if (e.kind == EditQueue::Edit::Value)
        out << " " << e.value;
    return out;
}
} // namespace VSTGUI

namespace {

Edit begin(int i) { return {Edit::Begin, i, 0.0f}; }
Edit value(int i, float v) { return {Edit::Value, i, v}; }
Edit end(int i) { return {Edit::End, i, 0.0f}; }

void push(EditQueue& q, const Edit& e) {
    switch (e.kind) {
    case Edit::Begin:
        q.begin(e.index);
        break;
    case Edit::Value:
        q.value(e.index, e.value);
        break;
    case Edit::End:
        q.end(e.index);
        break;
    }
}

// What a host makes of a list, per parameter: the last value, the gestures still open at
// the end and the most gestures ended that it saw begin before the list.
struct Outcome {
    bool hasValue = false;
    float last = 0.0f;
    int depth = 0;
    int minDepth = 0;
    bool operator==(const Outcome& o) const {
        return hasValue == o.hasValue && last == o.last && depth == o.depth && minDepth == o.minDepth;
    }
};

std::map<int, Outcome> outcome(const Edits& edits) {
    std::map<int, Outcome> out;
    for (const Edit& e : edits) {
        Outcome& o = out[e.index];
        if (e.kind == Edit::Begin)
            ++o.depth;
        else if (e.kind == Edit::End)
            o.minDepth = std::min(o.minDepth, --o.depth);
        else {
            o.hasValue = true;
            o.last = e.value;
        }
    }
    return out;
}

} // namespace

TEST(EditQueueTest, KeepsTheOrderAndFoldsValuesInARow) {
    struct Case {
        std::string what;
        Edits pushed, taken;
    };
    const std::vector<Case> cases = {
        {"a drag", {begin(3), value(3, 0.1f), value(3, 0.2f), value(3, 0.3f), end(3)},
         {begin(3), value(3, 0.3f), end(3)}},
        {"values of two parameters in turn", {value(1, 0.1f), value(2, 0.2f), value(1, 0.3f)},
         {value(1, 0.1f), value(2, 0.2f), value(1, 0.3f)}},
        {"two gestures of one parameter", {begin(0), value(0, 1.0f), end(0), begin(0), value(0, 0.0f), end(0)},
         {begin(0), value(0, 1.0f), end(0), begin(0), value(0, 0.0f), end(0)}},
        {"gestures inside each other", {begin(0), begin(1), value(1, 0.5f), end(1), value(0, 0.5f), end(0)},
         {begin(0), begin(1), value(1, 0.5f), end(1), value(0, 0.5f), end(0)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EditQueue q(4);
        for (const Edit& e : c.pushed)
            push(q, e);
        EXPECT_EQ(q.take(), c.taken);
        EXPECT_TRUE(q.take().empty());
    }
}

TEST(EditQueueTest, CountsValuesUntilTheyAreDone) {
    EditQueue q(3);
    q.begin(1);
    q.value(1, 0.25f);
    q.value(1, 0.5f); // folded: still one value waiting
    q.value(2, 1.0f);
    q.value(7, 1.0f); // a parameter it does not count
    EXPECT_EQ((std::vector<bool>{q.hasValue(0), q.hasValue(1), q.hasValue(2), q.hasValue(-1), q.hasValue(7)}),
              (std::vector<bool>{false, true, true, false, false}));
    Edits taken = q.take();
    ASSERT_EQ(taken.size(), 4u);
    EXPECT_TRUE(q.hasValue(1)); // taken, not yet passed on
    q.done(taken[0]);
    q.done(taken[1]);
    EXPECT_FALSE(q.hasValue(1));
    EXPECT_TRUE(q.hasValue(2));
    q.value(1, 0.75f);
    q.clear();
    EXPECT_FALSE(q.hasValue(1));
    EXPECT_TRUE(q.hasValue(2)); // taken before the clear, still on its way
    q.done(taken[2]);
    EXPECT_FALSE(q.hasValue(2));
}

TEST(EditQueueTest, AListNeverTakenStaysSmallAndKeepsWhatTheHostNeeds) {
    // Each makes the n-th of many edits pushed; pushes stop after three lists' worth.
    struct Case {
        std::string what;
        std::function<Edits(long n)> make;
    };
    const std::vector<Case> cases = {
        {"clicks on three parameters in turn",
         [](long n) { return Edits{begin(n % 3), value(n % 3, static_cast<float>(n % 7) / 6), end(n % 3)}; }},
        {"values of two parameters in turn, without gestures",
         [](long n) { return Edits{value(n % 2, static_cast<float>(n % 5) / 4)}; }},
        {"a gesture begun before the list ends in it, another is left open",
         [](long n) {
             if (n == 0)
                 return Edits{value(4, 0.5f), end(4)};
             if (n == 2000)
                 return Edits{begin(5), value(5, 0.25f)};
             return Edits{begin(n % 4), value(n % 4, static_cast<float>(n % 3) / 2), end(n % 4)};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EditQueue q(6);
        Edits pushed;
        for (long n = 0; pushed.size() < 3 * EditQueue::kCompactAt || n <= 2000; ++n)
            for (const Edit& e : c.make(n)) {
                push(q, e);
                pushed.push_back(e);
            }
        Edits taken = q.take();
        EXPECT_LT(taken.size(), EditQueue::kCompactAt);
        EXPECT_EQ(outcome(taken), outcome(pushed));
        for (const Edit& e : taken)
            q.done(e);
        for (int i = 0; i < 6; ++i)
            EXPECT_FALSE(q.hasValue(i)) << i;
    }
}
