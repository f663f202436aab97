/*
 * Checks how MNAContext turns a list of components into a system of equations: the index each node
 * and branch current gets, the entries written to the matrix, Jacobian and right-hand side, and
 * the inputs it refuses. Tests follow one order: a component is initialised with its node names,
 * handed over with addElement, and only then does the context's init assign indices, after which
 * matrices and vectors are read. Ground has index -1 and owns no row or column. Probe supplies
 * recognisable numbers to trace through the stamping, and Recorder logs the events a listener
 * receives.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CircuitBuilder.h"
#include "circuit/Battery.h"
#include "circuit/Capacitor.h"
#include "circuit/MNAContext.h"
#include "circuit/MNAEventListener.h"
#include "circuit/Resistor.h"
#include "circuit/StampMatrix.h"
#include "core/VKRException.h"

using namespace vkr;
using vkr::test::ComponentPlan;

namespace {

// A component with configurable terminals, branch currents and stamps, every block filled
// with distinct values so each entry's destination can be checked.
class Probe : public Component {
public:
    // With no branch currents, B, C and D still get a size of 1 where c would give 0, and the
    // loops below leave them unfilled. The values vector has no such minimum: it holds exactly k
    // node entries plus c current entries.
    Probe(size_t k, int c, bool rhs = true, bool fixed = false, bool jac = true)
        : k(k), c(c), rhsFlag(rhs), fixedFlag(fixed), jacobianFlag(jac), Y(k, k),
          B(k, c > 0 ? static_cast<size_t>(c) : 1), C(c > 0 ? static_cast<size_t>(c) : 1, k),
          D(c > 0 ? static_cast<size_t>(c) : 1, c > 0 ? static_cast<size_t>(c) : 1), J(k, k),
          values(k + static_cast<size_t>(c > 0 ? c : 0)) {
        for (size_t j = 0; j < k; ++j)
            for (size_t m = 0; m < k; ++m) {
                // Row and column can be read back from the value while indices stay below 10:
                // Y[1][2] is 13 and J[1][2] is 112. The base of each block differs by at least
                // 100, so an entry taken from the wrong block shows as well.
                Y[j][m] = 1.0f + static_cast<float>(10 * j + m);
                J[j][m] = 100.0f + static_cast<float>(10 * j + m);
            }
        for (int i = 0; i < c; ++i) {
            for (size_t j = 0; j < k; ++j) {
                // B is indexed node first and C current first, so a transposed stamp is visible:
                // for node 2 and current 0, B holds 220 and C holds 302.
                B[j][i] = 200.0f + static_cast<float>(10 * j) + static_cast<float>(i);
                C[i][j] = 300.0f + static_cast<float>(10 * i) + static_cast<float>(j);
            }
            for (int m = 0; m < c; ++m)
                D[i][m] = 400.0f + static_cast<float>(10 * i + m);
        }
        // Node entries come first and current entries after them. With three nodes and one
        // current, 1000 to 1002 belong to the nodes and 1003 to the current.
        for (size_t j = 0; j < values.size(); ++j)
            values[j] = 1000.0f + static_cast<float>(j);
    }
    void init(const std::string& n, const PropertyMap& p, std::shared_ptr<std::vector<std::string>>& names,
              std::shared_ptr<MNAContext>& ctx) override {
        Component::init(n, p, names, ctx);
        // The property is optional: without it fixedVoltageNodeName keeps the value it had, which
        // suits probes that fix nothing.
        auto it = p.find("Fixed");
        if (it != p.end())
            fixedVoltageNodeName = it->second;
    }
    float** getY() override { return Y.get(); }
    float** getB() override { return B.get(); }
    float** getC() override { return C.get(); }
    float** getD() override { return D.get(); }
    // With nullRhs set, hasRhs can still answer true while no array is delivered, so the context
    // must cope with a null pointer here.
    float* getRhs(Eigen::VectorXf&) override { return nullRhs ? nullptr : values.data(); }
    int getNumberOfUnknownCurrents() override { return c; }
    bool hasJacobian() override { return jacobianFlag; }
    // The argument is ignored, so the Jacobian stamp is the same at every solution vector and
    // expected values need no operating point.
    float** getJacobian(Eigen::VectorXf&) override { return J.get(); }
    bool hasRhs() override { return rhsFlag; }
    bool isFixedVoltage() override { return fixedFlag; }

    size_t k;
    int c;
    bool rhsFlag, fixedFlag, jacobianFlag;
    bool nullRhs = false;
    // Public so that a test can build its expected matrix from the very entries the probe hands
    // out.
    StampMatrix Y, B, C, D, J;
    std::vector<float> values;
};

// Keeps each event as text in order of arrival, so one comparison of the vector checks number,
// order and arguments together.
struct Recorder : MNAEventListener {
    std::vector<std::string> calls;
    void setSamplingRate(float rate) override { calls.push_back("rate " + toString(rate)); }
    void newTimeStep() override { calls.push_back("step"); }
    void analysisTypeChanged(AnalysisType o, AnalysisType n) override {
        // Old and new type are written as adjoining digits: a change from 0 to 1 reads "type 01".
        calls.push_back("type " + toString(static_cast<int>(o)) + toString(static_cast<int>(n)));
    }
};

std::string message(const VKRException& e) { return e.getMessage(); }

// Adds a component built by the factory to the context.
Component* add(std::shared_ptr<MNAContext>& context, const ComponentPlan& plan) {
    ComponentFactory factory;
    std::unique_ptr<Component> component(factory.createComponent(plan.type));
    auto nodes = std::make_shared<std::vector<std::string>>(plan.nodes);
    component->init(plan.name, plan.properties, nodes, context);
    context->addElement(component.get());
    // Ownership is given up only after addElement has returned. If init or addElement throws, the
    // unique_ptr still frees the component; the returned pointer is for looking at it, not for
    // deleting it.
    return component.release();
}

Probe* addProbe(std::shared_ptr<MNAContext>& context, const std::string& name,
                std::vector<std::string> nodes, int currents, bool fixed = false,
                const std::string& fixedNode = "") {
    // The node count must be taken here, because the next line moves the vector away.
    auto probe = std::make_unique<Probe>(nodes.size(), currents, true, fixed);
    auto names = std::make_shared<std::vector<std::string>>(std::move(nodes));
    PropertyMap p;
    if (fixed)
        p["Fixed"] = fixedNode;
    probe->init(name, p, names, context);
    context->addElement(probe.get());
    return probe.release();
}

std::vector<int> numbers(Component* c) { return *c->getNodeNumbers(); }

} // namespace

// The numbering table: free nodes in order of first mention, then branch currents, then
// fixed-voltage nodes.
TEST(MNAContextNumbering, SourceFirstFixedOrNot) {
    // Both cases use the same circuit. In branch form p and q are free (0 and 1) and the battery's
    // current is 2. In fixed form only q is free and takes 0, there is no current, and p moves
    // behind it to 1.
    struct Case {
        std::string useFixed;
        std::vector<int> source, resistor;
        int nodes, currents, fixed;
    } cases[] = {
        {"false", {0, -1}, {0, 1}, 2, 1, 0},
        {"true", {1, -1}, {1, 0}, 1, 0, 1},
    };
    for (const Case& c : cases) {
        auto context = std::make_shared<MNAContext>();
        Component* source = add(context, {"Battery", "V", {{"Voltage", "1"}, {"UseFixedVoltage", c.useFixed}}, {"p", "0"}});
        Component* resistor = add(context, {"Resistor", "R", {{"Resistance", "1"}}, {"p", "q"}});
        context->init();
        EXPECT_EQ(numbers(source), c.source) << c.useFixed;
        EXPECT_EQ(numbers(resistor), c.resistor) << c.useFixed;
        EXPECT_EQ(context->getNumberOfNodes(), c.nodes);
        EXPECT_EQ(context->getNumberOfCurrents(), c.currents);
        EXPECT_EQ(context->getNumberOfFixedVoltages(), c.fixed);
        // Currents start right after the free nodes, hence 2 in the first case. A component
        // without a branch current reports -1.
        EXPECT_EQ(context->getFirstCurrentIndex("V"), c.currents ? 2 : -1);
        EXPECT_EQ(context->getFirstCurrentIndex("R"), -1);
        EXPECT_EQ(context->getSolutionVector().size(), c.nodes + c.currents + c.fixed);
    }
}

TEST(MNAContextNumbering, MixedLayout) {
    auto context = std::make_shared<MNAContext>();
    // Node b is named before its source fixes it: it still takes a fixed index.
    Probe* p1 = addProbe(context, "P1", {"a", "GND", "b"}, 2);
    // Although c is the fourth name mentioned, it becomes free node 1: ground takes no index and b
    // is counted among the fixed nodes.
    Probe* p2 = addProbe(context, "P2", {"c", "0"}, 0);
    Component* v = add(context, {"VoltageInputSource", "in", {{"InputNumber", "0"}}, {"b", "GND"}});
    Probe* p3 = addProbe(context, "P3", {"c", "a", "d"}, 1);
    context->init();
    // N = 3 (a, c, d), I = 3 (P1: 3, 4; P3: 5), F = 1 (b: 6).
    EXPECT_EQ(numbers(p1), (std::vector<int>{0, -1, 6}));
    EXPECT_EQ(numbers(p2), (std::vector<int>{1, -1}));
    EXPECT_EQ(numbers(v), (std::vector<int>{6, -1}));
    EXPECT_EQ(numbers(p3), (std::vector<int>{1, 0, 2}));
    EXPECT_EQ(p1->getFirstCurrentIndex(), 3);
    EXPECT_EQ(p3->getFirstCurrentIndex(), 5);
    // The fixed block starts at N + I, here 3 + 3 = 6.
    EXPECT_EQ(context->getNodeIndex("b"), 6);
    EXPECT_EQ(context->getNodeIndex("GND"), -1);
}

// A circuit whose only node is fixed by a battery counts as having no nodes, just like an empty
// one. Ground cannot be an output under either of its names, as it has no entry in the solution
// vector.
TEST(MNAContextNumbering, Refusals) {
    struct Case {
        std::vector<ComponentPlan> components;
        std::vector<std::string> outputs;
        std::string message;
    } cases[] = {
        {{}, {}, "No MNA nodes."},
        {{{"Battery", "V", {{"Voltage", "1"}}, {"in", "GND"}}}, {}, "No MNA nodes."},
        {{{"Resistor", "R", {{"Resistance", "1"}}, {"a", "0"}}}, {"0"}, "Output node with name 0 does not exist."},
        {{{"Resistor", "R", {{"Resistance", "1"}}, {"a", "0"}}}, {"GND"}, "Output node with name GND does not exist."},
        {{{"Resistor", "R", {{"Resistance", "1"}}, {"a", "0"}}}, {"b"}, "Output node with name b does not exist."},
    };
    for (const Case& c : cases) {
        auto context = std::make_shared<MNAContext>();
        for (const auto& plan : c.components)
            add(context, plan);
        if (!c.outputs.empty()) {
            auto names = std::make_shared<std::vector<std::string>>(c.outputs);
            context->setOutputNodeNames(names);
        }
        try {
            context->init();
            // Reached only when init accepts the circuit; without this line a missing refusal
            // would pass unnoticed.
            ADD_FAILURE() << "no error for " << c.message;
        } catch (const VKRException& e) {
            EXPECT_EQ(message(e), c.message);
        }
        // A failed init must not leave the context looking ready for use.
        EXPECT_FALSE(context->isInitialized());
    }
}

TEST(MNAContextNumbering, OutputsMayNameFixedNodes) {
    auto context = std::make_shared<MNAContext>();
    add(context, {"Battery", "V", {{"Voltage", "1.5"}}, {"in", "GND"}});
    add(context, {"Resistor", "R", {{"Resistance", "1"}}, {"in", "out"}});
    add(context, {"Resistor", "R2", {{"Resistance", "1"}}, {"out", "0"}});
    auto names = std::make_shared<std::vector<std::string>>(std::vector<std::string>{"out", "in"});
    context->setOutputNodeNames(names);
    context->init();
    // The free node out has index 0 and the fixed node in has index 1. The vector is set by hand,
    // without a solver, so the output shows only the lookup by name, in the order requested.
    Eigen::VectorXf x = Eigen::VectorXf::Zero(2);
    x << 0.25f, 1.5f;
    context->setSolutionVector(x);
    EXPECT_EQ(*context->getOutput(), (std::vector<float>{0.25f, 1.5f}));
}

TEST(MNAContext, SecondInitIsRefused) {
    auto context = std::make_shared<MNAContext>();
    Component* r = add(context, {"Resistor", "R", {{"Resistance", "1"}}, {"a", "0"}});
    context->init();
    auto before = r->getNodeNumbers();
    EXPECT_THROW(context->init(), VKRException);
    // Compares what getNodeNumbers returns, not the numbers behind it, so a refused init that
    // swapped in a new list with equal content would fail too.
    EXPECT_EQ(r->getNodeNumbers(), before);
    EXPECT_EQ(context->getNumberOfNodes(), 1);
}

// Every block lands where the layout says, with ground skipped and fixed rows left alone.
TEST(MNAContextStamps, BlocksRhsAndJacobian) {
    auto context = std::make_shared<MNAContext>();
    Probe* p = addProbe(context, "P", {"a", "GND", "f"}, 1);
    add(context, {"Battery", "V", {{"Voltage", "2"}}, {"f", "0"}});
    context->init();
    // a = 0, current = 1, f = 2 (fixed).
    Eigen::MatrixXf a = context->getA();
    Eigen::MatrixXf expected = Eigen::MatrixXf::Zero(3, 3);
    // The probe's terminal 1 is ground, so its row and column of Y vanish, while terminal 2 goes
    // to index 2: Y[0][2], which is 3, lands at (0, 2).
    expected(0, 0) = p->Y[0][0];
    expected(0, 2) = p->Y[0][2];
    expected(0, 1) = p->B[0][0];
    expected(1, 0) = p->C[0][0];
    expected(1, 2) = p->C[0][2]; // fixed columns take C entries
    expected(1, 1) = p->D[0][0];
    // The probe's own entries for f, Y[2][0] to Y[2][2] and B[2][0], must not appear in this row.
    expected(2, 2) = 1.0f;
    EXPECT_EQ(a, expected);

    Eigen::VectorXf x = Eigen::VectorXf::Zero(3);
    Eigen::MatrixXf j = context->getJacobian(x);
    // The Jacobian is A plus the component's J on the free node rows. At (0, 0) that is 1 + 100 =
    // 101 and at (0, 2) it is 3 + 102 = 105; the current's row and the fixed row stay as in A.
    Eigen::MatrixXf expectedJ = expected;
    expectedJ(0, 0) += p->J[0][0];
    expectedJ(0, 2) += p->J[0][2];
    EXPECT_EQ(j, expectedJ);

    // Eigen leaves this vector uninitialised, so the checks below hold only if getRhs sets each
    // entry instead of adding to what is there.
    Eigen::VectorXf rhs(3);
    context->getRhs(x, rhs);
    // The probe's entry at f (1002) is replaced by the battery's fixed voltage.
    EXPECT_EQ(rhs(0), 1000.0f);
    // The current's entry is the probe's fourth value. The second one, 1001, belongs to ground and
    // is dropped.
    EXPECT_EQ(rhs(1), 1003.0f);
    EXPECT_EQ(rhs(2), 2.0f);
}

TEST(MNAContextStamps, ResistorEntries) {
    for (bool grounded : {false, true}) {
        auto context = std::make_shared<MNAContext>();
        add(context, {"Resistor", "R", {{"Resistance", "1000"}}, {"a", grounded ? "GND" : "b"}});
        // R2 is grounded on one side and adds only its conductance 1/500 = 0.002 to the diagonal
        // of b, giving 0.003 there in total.
        if (!grounded)
            add(context, {"Resistor", "R2", {{"Resistance", "500"}}, {"b", "GND"}});
        context->init();
        Eigen::MatrixXf a = context->getA();
        if (grounded) {
            ASSERT_EQ(a.rows(), 1);
            EXPECT_FLOAT_EQ(a(0, 0), 0.001f);
        } else {
            EXPECT_FLOAT_EQ(a(0, 0), 0.001f);
            EXPECT_FLOAT_EQ(a(0, 1), -0.001f);
            EXPECT_FLOAT_EQ(a(1, 0), -0.001f);
            EXPECT_FLOAT_EQ(a(1, 1), 0.001f + 0.002f);
        }
    }
}

// The fixed node's row is the identity and its rhs the source voltage, whatever else is
// connected there.
TEST(MNAContextStamps, FixedRowIsIdentity) {
    auto context = std::make_shared<MNAContext>();
    add(context, {"Resistor", "R", {{"Resistance", "10"}}, {"n", "m"}});
    add(context, {"Capacitor", "C", {{"Capacitance", "1e-6"}}, {"n", "GND"}});
    Probe* p = addProbe(context, "P", {"n", "m"}, 0);
    add(context, {"VoltageInputSource", "V", {{"InputNumber", "0"}, {"DCOffset", "1.25"}}, {"n", "GND"}});
    context->init();
    int n = context->getNodeIndex("n");
    // Node n is mentioned first but is fixed, so m takes 0 and n follows at 1. The checks below
    // index by these positions, hence the assertion that stops the test.
    ASSERT_EQ(n, 1);
    Eigen::MatrixXf a = context->getA();
    EXPECT_EQ(a.row(n), Eigen::RowVectorXf::Unit(2, n));
    // The value is the probe's Y[1][0] minus the resistor's conductance: 11 - 0.1 = 10.9.
    EXPECT_NE(a(0, n), 0.0f); // the column still carries the resistor
    Eigen::VectorXf x = Eigen::VectorXf::Zero(2), rhs(2);
    context->getRhs(x, rhs);
    EXPECT_EQ(rhs(n), 1.25f);
    EXPECT_EQ(rhs(0), p->values[1]);
}

TEST(MNAContextStamps, TwoSourcesFixingOneNode) {
    auto context = std::make_shared<MNAContext>();
    add(context, {"Battery", "V1", {{"Voltage", "1"}}, {"n", "GND"}});
    add(context, {"Resistor", "R", {{"Resistance", "10"}}, {"n", "m"}});
    add(context, {"Battery", "V2", {{"Voltage", "3"}}, {"n", "GND"}});
    context->init();
    // The node is counted once however many sources fix it, and its diagonal entry stays 1 rather
    // than adding up to 2.
    EXPECT_EQ(context->getNumberOfFixedVoltages(), 1);
    EXPECT_EQ(context->getSolutionVector().size(), 2);
    Eigen::MatrixXf a = context->getA();
    EXPECT_EQ(a.row(1), Eigen::RowVector2f(0.0f, 1.0f));
    Eigen::VectorXf x = Eigen::VectorXf::Zero(2), rhs(2);
    context->getRhs(x, rhs);
    // The source added last decides: 3, neither the first battery's 1 nor the sum 4.
    EXPECT_EQ(rhs(1), 3.0f);
}

// A battery in the branch-current form gets no identity row.
TEST(MNAContextStamps, BranchFormBatteryHasNoIdentityRow) {
    auto context = std::make_shared<MNAContext>();
    add(context, {"Battery", "V", {{"Voltage", "9"}, {"UseFixedVoltage", "false"}}, {"in", "GND"}});
    add(context, {"Resistor", "R", {{"Resistance", "1000"}}, {"in", "GND"}});
    context->init();
    Eigen::MatrixXf a = context->getA();
    Eigen::Matrix2f expected;
    // Row 0 balances the currents at the node, with the resistor's 0.001 and the branch current.
    // Row 1 states that the node's voltage equals the battery's 9 V, found in the right-hand side
    // below.
    expected << 0.001f, 1.0f, 1.0f, 0.0f;
    EXPECT_EQ(a, Eigen::MatrixXf(expected));
    Eigen::VectorXf x = Eigen::VectorXf::Zero(2), rhs(2);
    context->getRhs(x, rhs);
    EXPECT_EQ(rhs, Eigen::Vector2f(0.0f, 9.0f));
}

TEST(MNAContextStamps, OpAmpBranchRow) {
    auto context = std::make_shared<MNAContext>();
    add(context, {"Resistor", "R", {{"Resistance", "1"}}, {"fb", "out"}});
    add(context, {"OpAmp", "U", {}, {"GND", "out", "fb"}});
    context->init();
    Eigen::MatrixXf a = context->getA();
    // fb = 0, out = 1, current = 2.
    EXPECT_EQ(a.row(2), Eigen::RowVector3f(-1.0f, 0.0f, 0.0f));
    // The branch current enters the balance of out alone, so the other two terminals carry none.
    // The row checked above has a single entry, at fb, because the grounded terminal has no
    // column.
    EXPECT_EQ(a.col(2), Eigen::Vector3f(0.0f, 1.0f, 0.0f));
}

// A fixed-voltage component must fix one of its own non-ground nodes; the context would
// otherwise write outside the right-hand side.
TEST(MNAContextStamps, FixedNodeMustBeOwnNonGroundNode) {
    for (std::string fixedNode : {"GND", "0", "", "elsewhere"}) {
        auto context = std::make_shared<MNAContext>();
        // Adding the probe lies outside the try block on purpose: the fixed node is judged in
        // init, and addElement is expected to accept the component.
        addProbe(context, "P", {"a", "GND"}, 0, true, fixedNode);
        try {
            context->init();
            ADD_FAILURE() << fixedNode;
        } catch (const VKRException& e) {
            EXPECT_EQ(message(e), "Fixed voltage node must be a non-ground node of the component. "
                                  "Component name=P");
        }
    }
}

TEST(MNAContextStamps, FixedVoltagesStartZeroed) {
    auto context = std::make_shared<MNAContext>();
    add(context, {"Resistor", "R", {{"Resistance", "1"}}, {"a", "b"}});
    Probe* p = addProbe(context, "P", {"b", "GND"}, 0, true, "b");
    // hasRhs still answers true, so the component is accepted as a fixed-voltage one, yet nothing
    // supplies a voltage for b. The entry must then be 0 and not whatever the uninitialised rhs
    // held.
    p->nullRhs = true;
    context->init();
    Eigen::VectorXf x = Eigen::VectorXf::Zero(2), rhs(2);
    context->getRhs(x, rhs);
    EXPECT_EQ(rhs(1), 0.0f);
}

// Refused components stay with the caller, who frees them (a double free would show under
// the address sanitizer).
TEST(MNAContextAdd, RefusalsLeaveOwnershipWithCaller) {
    auto context = std::make_shared<MNAContext>();
    add(context, {"Resistor", "R", {{"Resistance", "1"}}, {"a", "GND"}});

    auto names = std::make_shared<std::vector<std::string>>(std::vector<std::string>{"a", "GND"});
    // Duplicate name: a capacitor registers itself as listener in init; the refusal takes
    // it off again, so later time steps do not reach the freed object.
    {
        auto c = std::make_unique<Capacitor>();
        c->init("R", {{"Capacitance", "1e-6"}}, names, context);
        try {
            context->addElement(c.get());
            ADD_FAILURE();
        } catch (const VKRException& e) {
            EXPECT_EQ(message(e), "Duplicate component name: R");
        }
    }
    {
        // Asks for a fixed voltage while declaring no right-hand side, which is where that voltage
        // would have to come from.
        auto p = std::make_unique<Probe>(2, 0, false, true);
        p->init("F", {}, names, context);
        try {
            context->addElement(p.get());
            ADD_FAILURE();
        } catch (const VKRException& e) {
            EXPECT_EQ(message(e), "Fixed voltage component must have rhs. Component name=F");
        }
    }
    EXPECT_THROW(context->addElement(nullptr), InvalidArgumentException);
    // Listeners are notified only after init, so without this call the two lines below would reach
    // nobody and could not show that the refused capacitor was taken off the list.
    context->init();
    context->newTimeStep();
    context->setSamplingRate(44100.0f);
    {
        auto r = std::make_unique<Resistor>();
        r->init("R9", {{"Resistance", "1"}}, names, context);
        try {
            context->addElement(r.get());
            ADD_FAILURE();
        } catch (const VKRException& e) {
            EXPECT_EQ(message(e), "Cannot add components after the context was initialized");
        }
    }
    // Of the five attempts to add something, only the first resistor was accepted.
    EXPECT_EQ(context->getComponents().size(), 1u);
}

TEST(MNAContext, ElementLookup) {
    auto context = std::make_shared<MNAContext>();
    Component* r = add(context, {"Resistor", "R", {{"Resistance", "1"}}, {"a", "GND"}});
    EXPECT_EQ(context->getElementByName("R"), r);
    try {
        context->getElementByName("X");
        ADD_FAILURE();
    } catch (const InvalidArgumentException& e) {
        EXPECT_EQ(message(e), "MNAContext cannot find element with name X");
    }
}

TEST(MNAContextListeners, NotifiedOnlyOnceInitialised) {
    auto context = std::make_shared<MNAContext>();
    EXPECT_EQ(context->getSamplingRate(), 48000.0f);
    EXPECT_EQ(context->getAnalysisType(), AC);
    Recorder recorder;
    context->registerListener(recorder);
    // Registering the same listener twice must not double its events: the log below has each one
    // once.
    context->registerListener(recorder);
    add(context, {"Resistor", "R", {{"Resistance", "1"}}, {"a", "GND"}});
    context->setSamplingRate(44100.0f);
    context->newTimeStep();
    // Changes made before init are stored but not announced. This one shows up later as the old
    // type, 0, in "type 01".
    context->setAnalysisType(DC);
    EXPECT_TRUE(recorder.calls.empty());
    context->init();
    context->setSamplingRate(96000.0f);
    context->newTimeStep();
    context->setAnalysisType(AC);
    // Setting the type it already has is announced as well, giving "type 11".
    context->setAnalysisType(AC);
    EXPECT_EQ(recorder.calls,
              (std::vector<std::string>{"rate 96000", "step", "type 01", "type 11"}));
    EXPECT_EQ(context->getSamplingRate(), 96000.0f);
    // A rate that is not above 0 is refused and changes nothing.
    EXPECT_THROW(context->setSamplingRate(0.0f), InvalidArgumentException);
    // A NaN compares false with everything, so a test for rate <= 0 would let it pass; the
    // condition has to be that the rate is above 0.
    EXPECT_THROW(context->setSamplingRate(std::nanf("")), InvalidArgumentException);
    EXPECT_EQ(context->getSamplingRate(), 96000.0f);
    // Still four entries: the refused rates did not reach the listener either.
    EXPECT_EQ(recorder.calls.size(), 4u);
}
