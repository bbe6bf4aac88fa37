// The real-valued FFT of the program: Size real values (a power of two) to a
// half-complex spectrum of Size values and back, in 80-bit extended
// arithmetic, unscaled.
//
// Half-complex layout, with X_k = sum x_n e^(-2 pi i k n / Size):
//   F[k]          = Re X_k   for k = 0 .. Size/2
//   F[Size/2 + k] = -Im X_k  for k = 1 .. Size/2 - 1
// The power of bin k is F[k]^2 + F[Size/2 + k]^2 (bin 0 has no imaginary part).
//
// All tables and the work array are built by the constructor; a transform
// allocates nothing. One object serves one thread at a time (it keeps a work
// array).
#pragma once

#include <cstdint>
#include <memory>

namespace morvandelisk {

using TExtended = long double;  // x87 80-bit extended on x86-64

// Entry i is i with its Bits low bits in reverse order.
class TYelkFFTBitReversedLookUpTable {
 public:
  explicit TYelkFFTBitReversedLookUpTable(std::int32_t bits);
  const std::uint32_t* Table() const { return table_.get(); }

 private:
  std::unique_ptr<std::uint32_t[]> table_;
};

// The cosines of the radix passes, level by level: level L (3 <= L <= Bits-1)
// holds c = 2^(L-1) values cos(j pi / (2c)), j = 0 .. c-1, from entry 2^(L-1) - 4.
class TYelkFFTTrigonemtricTable {
 public:
  explicit TYelkFFTTrigonemtricTable(std::int32_t bits);
  const TExtended* GetPointer(std::int32_t level) const { return table_.get() + ((1 << (level - 1)) - 4); }

 private:
  std::unique_ptr<TExtended[]> table_;
};

class TYelkFFT {
 public:
  // Size must be a power of two (not checked).
  explicit TYelkFFT(std::int32_t size);

  // Spectrum := half-complex spectrum of Signal; Signal is not changed. The
  // two arrays may not overlap.
  void Forward(TExtended* spectrum, const TExtended* signal);
  // Signal := Size x the signal whose spectrum is Spectrum; Spectrum is not
  // changed. The two arrays may not overlap.
  void Inverse(const TExtended* spectrum, TExtended* signal);
  // Multiplies each of the Size values by 1/Size.
  void Rescale(TExtended* data) const;

  const std::int32_t Size;
  const std::int32_t Log2Size;

 private:
  TYelkFFTBitReversedLookUpTable BitReversalTable;
  TYelkFFTTrigonemtricTable TrigonometricTable;
  const TExtended HalfSqrt2 = 0.70710678118654752440L;
  std::unique_ptr<TExtended[]> Scratch;  // nullptr when Log2Size <= 2
};

}  // namespace morvandelisk
