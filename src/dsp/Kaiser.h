#ifndef VKR_DSP_KAISER_H
#define VKR_DSP_KAISER_H

namespace vkr {

// Kaiser window value of the tap n places from the centre of an N-tap window:
// I0(beta * sqrt(1 - (2n / (N - 1))^2)) / I0(beta), evaluated in double. Positions outside
// the window give 0; a one-tap window is 1 at its centre.
float kaiser(int N, int n, double beta);

// Zeroth-order modified Bessel function of the first kind (polynomial approximations
// 9.8.1 and 9.8.2 of Abramowitz and Stegun).
double besselI0(double x);

// Kaiser's beta for a stop-band attenuation in dB (0, a rectangular window, below 21 dB).
double kaiserBeta(float attenuation);

// Windowed-sinc low-pass: taps[0 .. N-1] for the corner fc in cycles per sample, symmetric
// about the centre (for an even N both middle taps take the centre value), Kaiser-windowed
// with beta and normalised to sum 1. A design whose ideal response sums to zero (fc = 0) is
// the limit of the design as fc goes to 0: the normalised window.
void designWindowedSinc(float* taps, int N, float fc, long factor, double beta);

} // namespace vkr

#endif
