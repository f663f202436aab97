#ifndef VKR_CIRCUIT_VOLTAGESOURCE_H
#define VKR_CIRCUIT_VOLTAGESOURCE_H

#include "circuit/Component.h"
#include "circuit/StampMatrix.h"

namespace vkr {

// Base of the independent voltage sources (nodes plus, minus): the branch-current stamps
// of an ideal source. A source with exactly one grounded node fixes the voltage of its
// other node by default; a source between two non-ground nodes uses its branch current.
class VoltageSource : public Component {
public:
    VoltageSource();
    ~VoltageSource() override;

    void init(const std::string& name, const std::unordered_map<std::string, std::string>& properties,
              std::shared_ptr<std::vector<std::string>>& nodeNames,
              std::shared_ptr<MNAContext>& context) override;
    float** getY() override { return nullptr; }
    float** getB() override { return B.get(); }
    float** getC() override { return C.get(); }
    float** getD() override { return nullptr; }
    int getNumberOfUnknownCurrents() override { return 1; }
    bool hasJacobian() override { return false; }
    float** getJacobian(Eigen::VectorXf&) override { return nullptr; }
    virtual void setProperties(const std::unordered_map<std::string, std::string>& properties) = 0;

protected:
    // Checks the two nodes and picks the fixed node and the default form (into fixed).
    void chooseForm(const char* nodeCountMessage, bool& fixed);
    // Refuses a form that cannot stand: a fixed voltage without exactly one grounded node,
    // or a change of form once the context has recorded it.
    void checkForm(bool newFixed, bool currentFixed, const std::string& className) const;

    // Set once init has run: the context records the form when the source is added.
    bool formSettled = false;

private:
    StampMatrix B{2, 1};
    StampMatrix C{1, 2};
};

} // namespace vkr

#endif
