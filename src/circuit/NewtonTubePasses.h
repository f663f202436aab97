#ifndef VKR_CIRCUIT_NEWTONTUBEPASSES_H
#define VKR_CIRCUIT_NEWTONTUBEPASSES_H

#include "circuit/LookupTableAmp.h"
#include "circuit/NewtonCompactPasses.h"
#include "circuit/NewtonRule.h"

namespace vkr {

// The Newton passes of a small circuit whose only pass component is a lone tube amplifier
// (NewtonCompactPasses::loneTube). J differs from A's free block F only by the tube's slope s
// on its input's diagonal, so with F^-1 at hand a pass reduces to one scalar Newton step on
// the input's voltage (Sherman-Morrison): with w = F^-1 c, u = F^-1 e_in and z = F^-1 (the
// output's column), the iterate the step reaches is x' = w - z out + u k, with
// k = (s (v - r) - current) / (1 + s u_in), r = w_in - z_in out and v the input's voltage.
// Only x'_in feeds the next pass's lookup. F^-1 and the vectors are made in double precision,
// the passes run in single precision, as the general ones.
//
// F^-1 is kept from solve to solve: while F differs from the block it was made of only at
// one diagonal entry, it is updated by rank one; another change, or a large one, inverts F
// afresh. The decision is made on the entries alone, so A built whole or in part solves the
// same.
class NewtonTubePasses {
public:
    // The tube amplifier at the input row and its output's fixed node (nullptr: none).
    void setTube(LookupTableAmp* amplifier, int input, int output);
    LookupTableAmp* getTube() const { return tube; }
    int getInput() const { return input; }
    int getOutput() const { return output; }

    // The passes from the iterate (n entries, N of them, M free) and the step part of the
    // right-hand side, with F read from A's free rows (M x N, double). offDiagonalWritten says
    // whether an entry of F off its diagonal may have changed since the last call (then
    // every entry is compared), and is cleared. A pass the scalar step cannot make (F
    // singular, or a non-finite iterate) is handed over with the iterate as it was before
    // it, for the compact passes to make it. The last iterate goes into iterate and, unless a
    // pass was handed over, into solution (n entries) too.
    template <int N, int M>
    NewtonRule::Passes run(const NewtonRule& rule, const LookupTableAmp::Tables& tables,
                           const double* __restrict rows, bool& offDiagonalWritten, const float* stepRhs,
                           float* iterate, float* solution);

private:
    LookupTableAmp* tube = nullptr;
    int input = 0;
    int output = 0;
    // run for the tube's input at row Input (below M).
    template <int N, int M, int Input>
    NewtonRule::Passes runAt(const NewtonRule& rule, const LookupTableAmp::Tables& tables,
                             const double* __restrict rows, bool& offDiagonalWritten, const float* stepRhs,
                             float* iterate, float* solution);

    // F's inverse, the F it was made of and whether it stands.
    double inverse[9] = {};
    double inverseBase[9] = {};
    bool inverseValid = false;
};

} // namespace vkr

#endif
