// ctest-label: threads
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/Control.h"
#include "core/Property.h"
#include "core/VKRException.h"

using namespace vkr;

namespace {

using PropertyList = Control::PropertyList;

// Names the properties P0, P1 and so on and leaves their ids as constructed. Those ids are all
// equal, so a test that attaches a function to a particular property must call numberProperties
// first.
std::shared_ptr<PropertyList> makeProperties(std::vector<property::PropertyType> types) {
    auto list = std::make_shared<PropertyList>();
    for (size_t i = 0; i < types.size(); ++i)
        list->push_back(std::make_shared<Property>("P" + std::to_string(i), types[i], "G", "E"));
    return list;
}

// Gives the properties distinct ids as the driver's init does.
void numberProperties(Control& c) {
    // Ids follow the list positions, so props[1] has id 1.
    int id = 0;
    for (auto& p : *c.getProperties())
        p->id = id++;
}

// The fallback text differs from every message expected here, so a call that fails to throw also
// fails its comparison. Exceptions not derived from VKRException pass through.
template <typename Fn>
std::string messageOf(Fn fn) {
    try {
        fn();
    } catch (const VKRException& e) {
        return e.getMessage();
    }
    return "<no exception>";
}

// lock() returns true when the lock is already held. A false result means this call has just taken
// it, so it must be given back before reporting.
bool lockIsFree(Control& c) {
    if (c.lock())
        return false;
    c.unlock();
    return true;
}

} // namespace

TEST(Property, StartsAsTheLoaderMakesIt) {
    Property p;
    EXPECT_EQ(p.id, -1);
    EXPECT_EQ(p.type, property::Scalar);
    EXPECT_EQ(p.value, 0.0f);
    EXPECT_FALSE(p.vectorValue);
    EXPECT_EQ(p.element, nullptr);
    EXPECT_FALSE(p.graph);
    EXPECT_TRUE(p.name.empty() && p.graphName.empty() && p.elementName.empty());
    EXPECT_EQ(static_cast<int>(property::Vector), 1);
}

TEST(Control, Construction) {
    Control empty;
    EXPECT_EQ(empty.getId(), 0);
    EXPECT_EQ(empty.getValue(), 0.0f);
    EXPECT_EQ(empty.getName(), "");
    EXPECT_EQ(empty.getDisplayName(), "");
    // A value passed to the constructor does not count as an update.
    EXPECT_FALSE(empty.getIsUpdated());
    // The list handle is null until setProperties is called, which is a different state from an
    // empty list.
    EXPECT_FALSE(empty.getProperties());
    EXPECT_TRUE(lockIsFree(empty));

    Control c("Gain", "Drive", 4, 0.25f);
    EXPECT_EQ(c.getName(), "Gain");
    EXPECT_EQ(c.getDisplayName(), "Drive");
    EXPECT_EQ(c.getId(), 4);
    EXPECT_EQ(c.getValue(), 0.25f);
    EXPECT_FALSE(c.getIsUpdated());
    c.setId(7);
    c.setName("Vol");
    EXPECT_EQ(c.getId(), 7);
    EXPECT_EQ(c.getName(), "Vol");
}

TEST(Control, UiPropertiesReadOnlyPresentKeys) {
    Control c;
    // The pointer is kept across both setUiProperties calls, so these checks also require the
    // settings to be written into the same object.
    UIProperties* ui = c.getUIProperties();
    ui->width = 11;
    ui->height = 12;
    ui->image = "old.png";
    ui->controlType = "CAnimKnob";
    c.setUiProperties({{"X", "30"}, {"Y", "-4"}});
    EXPECT_EQ(ui->x, 30);
    EXPECT_EQ(ui->y, -4);
    EXPECT_EQ(ui->width, 11);
    EXPECT_EQ(ui->height, 12);
    EXPECT_EQ(ui->image, "old.png");
    EXPECT_EQ(ui->controlType, "CAnimKnob");

    // X is left out this time and must keep the 30 from the first call.
    c.setUiProperties({{"Image", "Z7R2knob.png"}, {"ControlType", "CHorizontalSwitch"},
                       {"Width", "64"}, {"Height", "50"}, {"NumberOfImages", "3"},
                       {"HeightOfOneImage", "21.5"}});
    EXPECT_EQ(ui->image, "Z7R2knob.png");
    EXPECT_EQ(ui->controlType, "CHorizontalSwitch");
    EXPECT_EQ(ui->width, 64);
    EXPECT_EQ(ui->height, 50);
    EXPECT_EQ(ui->numberOfImages, 3);
    // 21.5 has an exact binary form, so comparing for equality is sound.
    EXPECT_EQ(ui->heightOfOneImage, 21.5);
    EXPECT_EQ(ui->x, 30);
}

TEST(Control, SetPropertiesCopiesTheValueAndInstallsDefaultMappings) {
    Control c("C", "C", 0, 0.5f);
    c.setProperties(makeProperties({property::Scalar, property::Scalar, property::Vector}));
    auto& props = *c.getProperties();
    ASSERT_EQ(props.size(), 3u);
    for (auto& p : props)
        EXPECT_EQ(p->value, 0.5f);
    EXPECT_TRUE(c.getIsUpdated());
    // Clearing returns the flag's previous state, so a caller can test and reset it in one call.
    EXPECT_TRUE(c.clearIsUpdated());
    EXPECT_FALSE(c.getIsUpdated());

    // One default mapping per property: identity for scalars, a new empty vector for vectors.
    c.setValue(0.75f);
    EXPECT_EQ(props[0]->value, 0.75f);
    EXPECT_EQ(props[1]->value, 0.75f);
    // Holding this handle keeps the first vector alive. Its address therefore cannot be reused,
    // and the later inequality really proves that a new vector was made.
    std::shared_ptr<std::vector<float>> first = props[2]->vectorValue;
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->empty());
    c.setValue(0.8f);
    ASSERT_TRUE(props[2]->vectorValue);
    EXPECT_TRUE(props[2]->vectorValue->empty());
    EXPECT_NE(props[2]->vectorValue, first);
    EXPECT_TRUE(c.getIsUpdated());

    // A second list is refused even though the first is in use and valid; the original three
    // properties stay in place.
    EXPECT_EQ(messageOf([&] { c.setProperties(makeProperties({property::Scalar})); }),
              "Control: Properties are already set.");
    EXPECT_EQ(c.getProperties()->size(), 3u);
}

TEST(Control, SetPropertiesWithEmptyHandleGivesAnEmptyList) {
    Control c("C", "C", 0, 0.3f);
    // A null handle is replaced by an empty list, so a later setValue has nothing to map but still
    // stores the value and marks the control.
    c.setProperties(nullptr);
    ASSERT_TRUE(c.getProperties());
    EXPECT_TRUE(c.getProperties()->empty());
    c.clearIsUpdated();
    c.setValue(0.6f);
    EXPECT_EQ(c.getValue(), 0.6f);
    EXPECT_TRUE(c.getIsUpdated());
}

TEST(Control, ControlWithoutPropertiesStoresTheValue) {
    // Here the list handle is still null, and setValue must cope with that as well.
    Control c;
    c.setValue(0.4f);
    EXPECT_EQ(c.getValue(), 0.4f);
    EXPECT_TRUE(c.getIsUpdated());
}

TEST(Control, TransferFunctionsNeedAPropertyList) {
    Control c;
    auto p = std::make_shared<Property>();
    // Both setters must throw before they mark the control, and must not leave the lock held on
    // the way out.
    EXPECT_EQ(messageOf([&] { c.setPropertyCalcFunction(p, [](float v) { return v; }); }),
              "Control: Properties are not set.");
    EXPECT_EQ(messageOf([&] {
                  c.setVectorPropertyCalcFunction(
                      p, [](float) { return std::make_shared<std::vector<float>>(); });
              }),
              "Control: Properties are not set.");
    EXPECT_FALSE(c.getIsUpdated());
    EXPECT_TRUE(lockIsFree(c));
}

TEST(Control, ScalarTransferFunctionAppliesAtOnceToTheMatchedProperty) {
    Control c("C", "C", 0, 0.5f);
    c.setProperties(makeProperties({property::Scalar, property::Scalar, property::Scalar}));
    // Functions are attached by id, so without distinct ids the call for props[1] would land on
    // props[0].
    numberProperties(c);
    c.clearIsUpdated();
    auto& props = *c.getProperties();
    // The function runs at once on the stored value: 2 * 0.5 = 1.0. The neighbours keep 0.5
    // because only the matched property is recalculated.
    c.setPropertyCalcFunction(props[1], [](float v) { return 2.0f * v; });
    EXPECT_EQ(props[0]->value, 0.5f);
    EXPECT_EQ(props[1]->value, 1.0f);
    EXPECT_EQ(props[2]->value, 0.5f);
    EXPECT_TRUE(c.getIsUpdated());
    EXPECT_TRUE(lockIsFree(c));

    // The new mapping stays installed: 0.25 gives 0.5 in props[1], while the others still use the
    // identity.
    c.setValue(0.25f);
    EXPECT_EQ(props[0]->value, 0.25f);
    EXPECT_EQ(props[1]->value, 0.5f);
    EXPECT_EQ(props[2]->value, 0.25f);

    // A property of another list with no matching id changes nothing.
    c.clearIsUpdated();
    // The list holds ids 0 to 2, so 99 matches none. The call is silently ignored rather than
    // refused, and the updated flag stays clear.
    auto stranger = std::make_shared<Property>();
    stranger->id = 99;
    c.setPropertyCalcFunction(stranger, [](float) { return 7.0f; });
    EXPECT_EQ(props[0]->value, 0.25f);
    EXPECT_EQ(props[1]->value, 0.5f);
    EXPECT_EQ(props[2]->value, 0.25f);
    EXPECT_FALSE(c.getIsUpdated());
}

TEST(Control, UnnumberedPropertiesMatchOnlyTheFirst) {
    Control c("C", "C", 0, 0.5f);
    c.setProperties(makeProperties({property::Scalar, property::Scalar, property::Scalar}));
    auto& props = *c.getProperties();
    // All three ids are equal, so the search for props[2] stops at props[0], which becomes 0.5 + 1
    // = 1.5.
    c.setPropertyCalcFunction(props[2], [](float v) { return v + 1.0f; });
    EXPECT_EQ(props[0]->value, 1.5f);
    EXPECT_EQ(props[1]->value, 0.5f);
    EXPECT_EQ(props[2]->value, 0.5f);
    // The function stays with the first property: 0 + 1 = 1 there, and the identity gives 0 for
    // the other two.
    c.setValue(0.0f);
    EXPECT_EQ(props[0]->value, 1.0f);
    EXPECT_EQ(props[1]->value, 0.0f);
    EXPECT_EQ(props[2]->value, 0.0f);
}

TEST(Control, VectorTransferFunction) {
    Control c("C", "C", 0, 0.5f);
    c.setProperties(makeProperties({property::Scalar, property::Vector}));
    numberProperties(c);
    c.clearIsUpdated();
    auto& props = *c.getProperties();
    // With the stored 0.5 the function yields {0.5, 1.5} immediately, without waiting for a
    // setValue.
    c.setVectorPropertyCalcFunction(props[1], [](float v) {
        return std::make_shared<std::vector<float>>(std::vector<float>{v, 3.0f * v});
    });
    ASSERT_TRUE(props[1]->vectorValue);
    EXPECT_EQ(*props[1]->vectorValue, (std::vector<float>{0.5f, 1.5f}));
    // The scalar field still holds the 0.5 that setProperties copied in; the vector result goes to
    // vectorValue.
    EXPECT_EQ(props[1]->value, 0.5f);
    EXPECT_TRUE(c.getIsUpdated());
    c.setValue(1.0f);
    EXPECT_EQ(*props[1]->vectorValue, (std::vector<float>{1.0f, 3.0f}));
    EXPECT_EQ(props[0]->value, 1.0f);
}

TEST(Control, FailuresReleaseTheLockAndDoNotMarkUpdated) {
    Control c("C", "C", 0, 0.5f);
    c.setProperties(makeProperties({property::Scalar, property::Scalar, property::Scalar}));
    numberProperties(c);
    auto& props = *c.getProperties();

    // Unknown type: the value and the properties before the failing one stay changed.
    props[1]->type = static_cast<property::PropertyType>(7);
    c.clearIsUpdated();
    // setValue stores 0.9, then walks the list in order: props[0] is changed, props[1] throws and
    // props[2] is never reached.
    EXPECT_EQ(messageOf([&] { c.setValue(0.9f); }), "Control: Unknown property type: 7");
    EXPECT_EQ(c.getValue(), 0.9f);
    EXPECT_EQ(props[0]->value, 0.9f);
    EXPECT_EQ(props[2]->value, 0.5f);
    // The flag is set only after the whole list has been mapped, so a reader that waits for it is
    // not told of a half-finished change.
    EXPECT_FALSE(c.getIsUpdated());
    EXPECT_TRUE(lockIsFree(c));
    // Restored because every later setValue in this test walks past this property again.
    props[1]->type = property::Scalar;

    // A throwing transfer function leaves its property as it was.
    c.setValue(0.5f);
    c.clearIsUpdated();
    EXPECT_EQ(messageOf([&] {
                  c.setPropertyCalcFunction(props[2], [](float) -> float {
                      throw InvalidArgumentException("bad");
                  });
              }),
              "bad");
    EXPECT_EQ(props[2]->value, 0.5f);
    EXPECT_FALSE(c.getIsUpdated());
    EXPECT_TRUE(lockIsFree(c));
    // 0.125 arrives unchanged, which shows that the identity mapping was still installed after the
    // throwing function failed its first run.
    c.setValue(0.125f);
    EXPECT_EQ(props[2]->value, 0.125f);

    // An empty function is refused the same way and the old mapping keeps working.
    c.clearIsUpdated();
    // Calling an empty std::function throws std::bad_function_call. That is not a VKRException, so
    // messageOf could not catch it.
    EXPECT_THROW(c.setPropertyCalcFunction(props[0], Control::ScalarMapping()),
                 std::bad_function_call);
    EXPECT_FALSE(c.getIsUpdated());
    EXPECT_TRUE(lockIsFree(c));
    c.setValue(0.25f);
    EXPECT_EQ(props[0]->value, 0.25f);
}

TEST(Control, TryLock) {
    Control c;
    EXPECT_FALSE(c.lock());
    // A second attempt reports busy instead of blocking, even on the thread that holds the lock.
    EXPECT_TRUE(c.lock());
    c.unlock();
    EXPECT_FALSE(c.lock());
    c.unlock();
}

TEST(Control, WriterWaitsForTheLockHolder) {
    Control c("C", "C", 0, 0.0f);
    c.setProperties(makeProperties({property::Scalar}));
    c.clearIsUpdated();
    auto& props = *c.getProperties();
    // The main thread holds the lock before the writer starts, so setValue cannot complete until
    // the unlock below.
    ASSERT_FALSE(c.lock());
    std::atomic<bool> done{false};
    std::thread writer([&] {
        c.setValue(0.7f);
        done.store(true);
    });
    // Gives the writer time to reach the lock. If it starts later than this, done is still false,
    // so a slow machine cannot make the test fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(done.load());
    // Reading the property without a race is possible here because this thread holds the lock.
    EXPECT_EQ(props[0]->value, 0.0f);
    EXPECT_FALSE(c.getIsUpdated());
    c.unlock();
    writer.join();
    EXPECT_TRUE(done.load());
    // Success also shows that setValue released the lock after its wait.
    ASSERT_FALSE(c.lock());
    EXPECT_EQ(props[0]->value, 0.7f);
    EXPECT_TRUE(c.clearIsUpdated());
    c.unlock();
}

// Writers set a control's properties together; a reader acting like the driver only tries
// the lock and must always see one writer's complete set. A second reader polls getValue
// without the lock. Run under ThreadSanitizer this also proves the protocol race-free.
TEST(Control, LockProtocolKeepsPropertiesConsistent) {
    Control c("C", "C", 0, 0.0f);
    c.setProperties(makeProperties({property::Scalar, property::Scalar, property::Vector}));
    numberProperties(c);
    auto& props = *c.getProperties();
    // Doubling and negating are exact in float, so the reader can compare with != and any
    // difference means mixed writes.
    c.setPropertyCalcFunction(props[1], [](float v) { return -2.0f * v; });
    c.setVectorPropertyCalcFunction(props[2], [](float v) {
        return std::make_shared<std::vector<float>>(std::vector<float>{v, v + 1.0f});
    });

    // Two writers reach 40000 at most. Whole numbers of that size are exact in float, and so is v
    // + 1.
    constexpr int writes = 20000;
    constexpr int writers = 2;
    std::atomic<int> finished{0};
    std::atomic<bool> inconsistent{false};
    std::atomic<long> applied{0};

    auto applyOnce = [&] {
        // The flag is read without the lock, so a pass with nothing new costs the writers no
        // contention.
        if (!c.getIsUpdated())
            return;
        if (c.lock())
            return; // busy: tried again at the next block
        // All results are read under one hold of the lock. A complete set for v = 3 is -6 and {3,
        // 4}, with getValue also returning 3.
        const float v = props[0]->value;
        const auto vec = props[2]->vectorValue;
        if (props[1]->value != -2.0f * v || !vec || vec->size() != 2 || (*vec)[0] != v ||
            (*vec)[1] != v + 1.0f || c.getValue() != v)
            inconsistent.store(true);
        // Must come before the unlock. Cleared afterwards, it could wipe the mark of a write that
        // slipped in between, and that write would never be applied.
        c.clearIsUpdated();
        c.unlock();
        applied.fetch_add(1);
    };

    std::vector<std::thread> threads;
    // Writer 0 sends 1 to 20000 and writer 1 sends 20001 to 40000, so no value occurs twice and a
    // mixed set cannot look complete. w is captured by value because the loop variable changes
    // while the threads run.
    for (int w = 0; w < writers; ++w)
        threads.emplace_back([&, w] {
            for (int i = 1; i <= writes; ++i)
                c.setValue(static_cast<float>(w * writes + i));
            finished.fetch_add(1);
        });
    std::thread poller([&] {
        while (finished.load() < writers) {
            // Without the lock the value may be newer than the properties, so only its range can
            // be checked; 0 is the starting value.
            const float v = c.getValue();
            if (!(v >= 0.0f && v <= static_cast<float>(writers * writes)))
                inconsistent.store(true);
        }
    });
    // The main thread plays the driver until both writers have finished.
    while (finished.load() < writers)
        applyOnce();
    for (auto& t : threads)
        t.join();
    poller.join();
    // The loop can end with the last write still pending. With all threads joined the lock is
    // free, so this pass must pick it up and leave the flag clear.
    applyOnce();

    EXPECT_FALSE(inconsistent.load());
    EXPECT_GT(applied.load(), 0);
    EXPECT_FALSE(c.getIsUpdated());
    ASSERT_TRUE(lockIsFree(c));
    // Only the last write's results remain.
    const float last = c.getValue();
    // The overall last write is the final one of either writer, 20000 or 40000, depending on which
    // finished later.
    EXPECT_TRUE(last == static_cast<float>(writes) || last == static_cast<float>(2 * writes));
    EXPECT_EQ(props[0]->value, last);
    EXPECT_EQ(props[1]->value, -2.0f * last);
    EXPECT_EQ(*props[2]->vectorValue, (std::vector<float>{last, last + 1.0f}));
}
