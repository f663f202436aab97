// ctest-label: threads (setups are planned from several threads at once)
#include "fft/Fft.h"

#include "support/MallocCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdlib>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace fft = vkr::fft;

namespace {

// Releases the setup on every way out, including the early return of a failed ASSERT.
struct SetupRelease {
    void operator()(fft::Setup* s) const { fft::destroySetup(s); }
};
using SetupHandle = std::unique_ptr<fft::Setup, SetupRelease>;

// A float array on a 64-byte boundary, as the convolver uses.
struct Aligned {
    // aligned_alloc wants a size that is a multiple of the alignment, so the byte count is rounded
    // up: 7 floats are 28 bytes and get 64. The zero fill matters to buffers that
    // zconvolveAccumulate adds into.
    explicit Aligned(std::size_t n)
        : data(static_cast<float*>(std::aligned_alloc(64, (n * sizeof(float) + 63) / 64 * 64))),
          size(n) {
        std::fill(data, data + n, 0.0f);
    }
    ~Aligned() { std::free(data); }
    float* data;
    std::size_t size;
};

// The same length and seed give the same values, so the tests regenerate the input of roundTrip
// instead of passing it around.
std::vector<float> noise(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> x(n);
    for (float& v : x)
        v = u(rng);
    return x;
}

// Forward then backward on one setup: the spectrum and the round trip.
void roundTrip(int n, unsigned seed, std::vector<std::complex<double>>* spectrum,
               std::vector<float>* back) {
    SetupHandle setup(fft::newSetup(n));
    ASSERT_NE(setup, nullptr);
    const std::size_t bins = fft::spectrumLength(n);
    Aligned in(n), freq(bins), work(bins), out(n);
    const std::vector<float> x = noise(n, seed);
    std::copy(x.begin(), x.end(), in.data);
    // Forward runs without a work buffer here; the refusal test shows that Backward needs one.
    ASSERT_TRUE(fft::transform(setup.get(), in.data, freq.data, nullptr, fft::Direction::Forward));
    const std::vector<float> kept(freq.data, freq.data + bins);
    ASSERT_TRUE(fft::transform(setup.get(), freq.data, out.data, work.data,
                               fft::Direction::Backward));
    EXPECT_EQ(std::vector<float>(freq.data, freq.data + bins), kept); // input left alone
    EXPECT_EQ(std::vector<float>(in.data, in.data + n), x);
    spectrum->clear();
    // The spectrum is interleaved, real part then imaginary part, so bins floats make bins / 2
    // complex values.
    for (std::size_t k = 0; k < bins / 2; ++k)
        spectrum->emplace_back(freq.data[2 * k], freq.data[2 * k + 1]);
    back->assign(out.data, out.data + n);
}

} // namespace

TEST(Fft, ForwardIsTheDftAndBackwardIsUnnormalised) {
    // The odd length 7 has no Nyquist bin: 7 / 2 + 1 = 4 complex values, 8 floats.
    for (int n : {64, 192, 320, 960, 7}) {
        SCOPED_TRACE(n);
        std::vector<std::complex<double>> spectrum;
        std::vector<float> back;
        roundTrip(n, 11, &spectrum, &back);
        ASSERT_EQ(spectrum.size(), static_cast<std::size_t>(n / 2 + 1));
        EXPECT_EQ(fft::spectrumLength(n), static_cast<std::size_t>(2 * (n / 2 + 1)));
        const std::vector<float> x = noise(n, 11);
        // The direct sum in double serves as the exact answer. The tolerance grows with the square
        // root of n: for n = 64 it is 2e-5 * 8 = 1.6e-4.
        for (int k = 0; k <= n / 2; ++k) {
            std::complex<double> dft = 0.0;
            for (int t = 0; t < n; ++t)
                dft += static_cast<double>(x[t]) * std::polar(1.0, -2.0 * M_PI * k * t / n);
            ASSERT_NEAR(spectrum[k].real(), dft.real(), 2e-5 * std::sqrt(n)) << k;
            ASSERT_NEAR(spectrum[k].imag(), dft.imag(), 2e-5 * std::sqrt(n)) << k;
        }
        EXPECT_EQ(spectrum[0].imag(), 0.0);
        for (int t = 0; t < n; ++t)
            ASSERT_NEAR(back[t], n * x[t], 1e-5 * n) << t;
    }
}

// ab += a * b * scale: the spectrum product of the circular convolution, accumulated.
TEST(Fft, ZconvolveAccumulateIsTheCircularConvolution) {
    const int n = 192;
    SetupHandle setup(fft::newSetup(n));
    const std::size_t bins = fft::spectrumLength(n);
    Aligned x(n), h(n), fx(bins), fh(bins), product(bins), work(bins), y(n);
    const std::vector<float> xs = noise(n, 1), hs = noise(n, 2);
    std::copy(xs.begin(), xs.end(), x.data);
    std::copy(hs.begin(), hs.end(), h.data);
    fft::transform(setup.get(), x.data, fx.data, nullptr, fft::Direction::Forward);
    fft::transform(setup.get(), h.data, fh.data, nullptr, fft::Direction::Forward);
    // The two scales add up to 1, so the plain convolution comes out only if the second call adds
    // to the first one's result instead of replacing it. The product buffer starts at zero.
    fft::zconvolveAccumulate(setup.get(), fx.data, fh.data, product.data, 0.25f);
    fft::zconvolveAccumulate(setup.get(), fx.data, fh.data, product.data, 0.75f);
    fft::transform(setup.get(), product.data, y.data, work.data, fft::Direction::Backward);
    for (int t = 0; t < n; ++t) {
        double sum = 0.0;
        // The index into hs wraps around: for t = 0 and k = 1 it is (0 - 1 + 192) % 192 = 191.
        // Dividing y by n undoes the gain of the unnormalised backward transform.
        for (int k = 0; k < n; ++k)
            sum += static_cast<double>(xs[k]) * hs[(t - k + n) % n];
        ASSERT_NEAR(y.data[t] / n, sum, 1e-4) << t;
    }
}

TEST(Fft, RefusesWhatItCannotTransformAndTouchesNothing) {
    for (int n : {0, -64, fft::maxLength + 1})
        EXPECT_EQ(fft::newSetup(n), nullptr) << n;
    EXPECT_EQ(fft::spectrumLength(0), 0u);
    fft::destroySetup(nullptr);
    const int n = 64;
    SetupHandle setup(fft::newSetup(n));
    EXPECT_EQ(fft::length(setup.get()), n);
    // 200 floats exceed the 66 that a spectrum of length 64 takes, so the shifted pointers below
    // stay inside their arrays.
    Aligned a(200), b(200), w(200);
    std::fill(b.data, b.data + 200, 7.0f);
    const auto forward = fft::Direction::Forward, backward = fft::Direction::Backward;
    EXPECT_FALSE(fft::transform(nullptr, a.data, b.data, w.data, forward));
    EXPECT_FALSE(fft::transform(setup.get(), nullptr, b.data, w.data, forward));
    // One float past the 64-byte boundary is refused as misaligned. The next call's offset of 32
    // floats is 128 bytes, so it is aligned, but the output then overlaps the 64 input floats. The
    // last call overlaps the work buffer with the input in the same way.
    EXPECT_FALSE(fft::transform(setup.get(), a.data + 1, b.data, w.data, forward));
    EXPECT_FALSE(fft::transform(setup.get(), a.data, a.data + 32, w.data, forward));
    EXPECT_FALSE(fft::transform(setup.get(), a.data, b.data, nullptr, backward));
    EXPECT_FALSE(fft::transform(setup.get(), a.data, b.data, a.data + 16, backward));
    EXPECT_EQ(std::vector<float>(b.data, b.data + 200), std::vector<float>(200, 7.0f));
}

// The planner is not thread-safe by itself: setups made and released from several threads at
// once must all come out right.
TEST(Fft, SetupsArePlannedSafelyFromSeveralThreads) {
    std::vector<std::thread> threads;
    // Each thread writes only its own element, so the counts need no lock; they are read after the
    // joins.
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 25; ++i) {
                // Lengths run through the multiples of 64 from 64 to 960: t = 3, i = 12 gives 64 *
                // (1 + 15 % 15) = 64. Neighbouring threads go through the same lengths one step
                // apart, so equal and different lengths are planned side by side.
                const int n = 64 * (1 + (t + i) % 15);
                std::vector<std::complex<double>> spectrum;
                std::vector<float> back;
                roundTrip(n, static_cast<unsigned>(t * 100 + i), &spectrum, &back);
                const std::vector<float> x = noise(n, static_cast<unsigned>(t * 100 + i));
                for (int k = 0; k < n; ++k)
                    if (std::fabs(back[k] - n * x[k]) > 1e-5 * n)
                        ++failures[t];
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

TEST(Fft, TransformsAllocateNothing) {
    if (!vkr::test::MallocCounter::available())
        GTEST_SKIP() << "the sanitizer owns malloc";
    const int n = 1536;
    // The setup and buffers are made before the counter starts, because only the transforms and
    // the product must do without allocation. The count is read while the counter lives and
    // checked after it is gone.
    SetupHandle setup(fft::newSetup(n));
    const std::size_t bins = fft::spectrumLength(n);
    Aligned x(n), f(bins), p(bins), w(bins), y(n);
    long count = 0;
    {
        vkr::test::MallocCounter counter;
        for (int i = 0; i < 10; ++i) {
            fft::transform(setup.get(), x.data, f.data, w.data, fft::Direction::Forward);
            fft::zconvolveAccumulate(setup.get(), f.data, f.data, p.data, 1.0f);
            fft::transform(setup.get(), p.data, y.data, w.data, fft::Direction::Backward);
        }
        count = counter.count();
    }
    EXPECT_EQ(count, 0);
}
