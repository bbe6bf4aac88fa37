/*
 * Checks the TYelkFFT real transform against a direct extended-precision DFT for every power of
 * two from 1 to 4096. It also checks that Inverse followed by Rescale returns the input, that an
 * impulse and a quarter-wave give exact spectra, and that repeated transforms allocate nothing
 * after construction. Spectra use the half-complex layout: F[0..n/2] hold real parts and F[n/2+k]
 * holds -Im X_k for 0 < k < n/2.
 */
#include "audio/YelkFFT.h"

#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using namespace morvandelisk;

namespace {

// Direct DFT in the half-complex layout, in extended precision.
std::vector<TExtended> DirectSpectrum(const std::vector<TExtended>& x) {
  const std::size_t n = x.size();
  const TExtended pi = 3.14159265358979323846264338327950288L;
  std::vector<TExtended> f(n, 0);
  for (std::size_t k = 0; k <= n / 2; ++k) {
    TExtended re = 0, im = 0;
    for (std::size_t t = 0; t < n; ++t) {
      // Reduce k t modulo n first so the angle stays small and exact.
      const TExtended angle = -2 * pi * TExtended((k * t) % n) / TExtended(n);
      re += x[t] * std::cos(angle);
      im += x[t] * std::sin(angle);
    }
    f[k] = re;
    // Only 0 < k < n/2 has an imaginary slot, since X_0 and X_{n/2} are real for real input; for n
    // = 8, f[0..4] get real parts and f[5..7] get -Im X_1..X_3.
    if (k >= 1 && k < n / 2) f[n / 2 + k] = -im;
  }
  return f;
}

std::vector<TExtended> RandomSignal(std::size_t n, unsigned seed) {
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  std::vector<TExtended> x(n);
  for (auto& v : x) v = value(random);
  return x;
}

}  // namespace

TEST(YelkFFT, ForwardMatchesDirectTransformForEveryPowerOfTwoUpTo4096) {
  for (int bits = 0; bits <= 12; ++bits) {
    const int n = 1 << bits;
    TYelkFFT fft(n);
    EXPECT_EQ(fft.Size, n);
    EXPECT_EQ(fft.Log2Size, bits);
    const auto x = RandomSignal(std::size_t(n), unsigned(bits) + 1);
    const auto expected = DirectSpectrum(x);
    // f starts at -99 so any slot Forward leaves unwritten fails the comparison.
    std::vector<TExtended> f(std::size_t(n), -99), copy = x;
    fft.Forward(f.data(), x.data());
    EXPECT_EQ(x, copy) << "Forward changed its input, n=" << n;
    // The direct sum's own rounding grows with n; both are extended precision.
    const long double tolerance = 1e-15L * n;
    for (int k = 0; k < n; ++k)
      ASSERT_NEAR(double(f[k]), double(expected[k]), double(tolerance)) << "n=" << n << " k=" << k;
  }
}

TEST(YelkFFT, InverseAndRescaleGiveTheInputBack) {
  for (int bits = 0; bits <= 12; ++bits) {
    const int n = 1 << bits;
    TYelkFFT fft(n);
    const auto x = RandomSignal(std::size_t(n), 100u + unsigned(bits));
    std::vector<TExtended> f(x.size()), y(x.size());
    fft.Forward(f.data(), x.data());
    const auto spectrum = f;
    fft.Inverse(f.data(), y.data());
    EXPECT_EQ(f, spectrum) << "Inverse changed its input, n=" << n;
    // Unscaled: Size x the signal before Rescale.
    EXPECT_NEAR(double(y[0] / n), double(x[0]), 1e-15) << n;
    // Rescale scales the unscaled result in place, so y must now match x within a tolerance that
    // grows with log2 n.
    fft.Rescale(y.data());
    for (int k = 0; k < n; ++k) ASSERT_NEAR(double(y[k]), double(x[k]), 1e-16 * (bits + 1)) << "n=" << n << " k=" << k;
  }
}

TEST(YelkFFT, ImpulseAndQuarterWave) {
  for (int n : {1, 2, 4, 8, 16, 2048}) {
    TYelkFFT fft(n);
    std::vector<TExtended> x(std::size_t(n), 0), f(std::size_t(n), -1);
    x[0] = 1;
    fft.Forward(f.data(), x.data());
    // A unit impulse has X_k = 1 for every k, so the real slots 0..n/2 must be exactly 1 and the
    // imaginary slots exactly 0; f starts at -1 to catch unwritten slots.
    for (int k = 0; k < n; ++k) EXPECT_EQ(f[k], k <= n / 2 ? 1.0L : 0.0L) << "n=" << n << " k=" << k;
  }
  TYelkFFT fft(4);
  const TExtended x[4] = {0, 1, 0, -1};
  TExtended f[4];
  fft.Forward(f, x);
  // X_1 = -2i, and F[3] holds -Im X_1.
  EXPECT_EQ(f[0], 0.0L);
  EXPECT_EQ(f[1], 0.0L);
  EXPECT_EQ(f[2], 0.0L);
  EXPECT_EQ(f[3], 2.0L);
}

TEST(YelkFFT, TransformsAllocateNothing) {
  TYelkFFT fft(2048);
  std::vector<TExtended> x = RandomSignal(2048, 7), f(2048), y(2048);
  // Counting starts after construction, so any buffers Forward, Inverse and Rescale need must
  // already exist when the constructor returns.
  const long before = audiotest::AllocationCount();
  for (int i = 0; i < 4; ++i) {
    fft.Forward(f.data(), x.data());
    fft.Inverse(f.data(), y.data());
    fft.Rescale(y.data());
  }
  EXPECT_EQ(audiotest::AllocationCount(), before);
}
