#ifndef VKR_CIRCUIT_EXACTSUM_H
#define VKR_CIRCUIT_EXACTSUM_H

namespace vkr {

// The circuit's sums (an entry of A, of the right-hand side) give the same bits however they
// are formed because each starts at +0 and adds its terms in one order: the components'
// insertion order. A target written with its first term instead of cleared and added to
// takes firstTerm(x): x itself, except that -0 becomes +0, as +0 + x gives.
inline float firstTerm(float x) { return 0.0f + x; }

} // namespace vkr

#endif
