#ifndef VKR_DSP_DESIGNCONTEXT_H
#define VKR_DSP_DESIGNCONTEXT_H

#include <bitset>
#include <memory>
#include <vector>

namespace vkr {
namespace filterdesign {

// Families, responses and variants of a design; each value is also a bit position in a
// context's option set.
enum Options : int {
    BIQUAD = 0,
    BESSEL = 1,
    BUTTERWORTH = 2,
    CHEBYSHEV = 3,
    LOW_PASS = 4,
    HIGH_PASS = 5,
    BAND_PASS = 6,
    BAND_STOP = 7,
    ALLPASS = 8,
    NOTCH = 9,
    LOW_SHELF = 10,
    HIGH_SHELF = 11,
    PEAKING = 12,
    NO_PREWARP = 13,
    MATCHED_Z = 14,
};

// Parameters of a design and the coefficients it produces: B = b0..bn, A = a1..an of
// H(z) = (b0 + b1 z^-1 + ...) / (1 + a1 z^-1 + ...).
class DesignContext {
public:
    // Empty A and B, no options, order 0 (set by the derived context).
    DesignContext();
    // A gets order zeros and B order + 1; order 0 is refused.
    explicit DesignContext(unsigned long order);
    virtual ~DesignContext();

    unsigned long order = 0;
    std::shared_ptr<std::vector<float>> A;
    std::shared_ptr<std::vector<float>> B;
    std::bitset<15> options;
};

// A Bessel, Butterworth or Chebyshev design; A and B stay empty until designIir fills them.
class IirDesignContext : public DesignContext {
public:
    IirDesignContext(Options family, Options type, unsigned long order, double fc1, double fc2,
                     double ripple, double unusedValue, unsigned int unusedFlags);
    ~IirDesignContext() override;

    double fc1;
    double fc2;
    double ripple;
    double unusedValue;       // stored, read by no design
    unsigned int unusedFlags; // stored, read by no design
};

// One second-order section by the cookbook formulas; A has 2 and B 3 elements.
class BiQuadDesignContext : public DesignContext {
public:
    BiQuadDesignContext(Options type, double gainDb, double bandwidth, double q, double slope,
                        double frequency);
    ~BiQuadDesignContext() override;

    double gainDb;
    double bandwidth; // octaves
    double q;
    double slope;     // shelf slope
    double frequency; // centre or corner as a fraction of the sampling rate
};

} // namespace filterdesign
} // namespace vkr

#endif
