/*
 * Builds, for one transform size, a bit-reversal permutation, a cosine table and a work array,
 * then runs a real FFT as a chain of sum-and-difference passes over half-complex blocks that
 * double in length. Forward gathers the input through the bit reversal into 4-point blocks, merges
 * them into 8-point blocks and then into ever larger ones with each level's cosines. Inverse runs
 * the same passes backwards and scatters through the bit reversal at the end. Sizes 1, 2 and 4 are
 * computed directly and use neither tables nor the work array.
 */
#include "audio/YelkFFT.h"

#include <cmath>
#include <utility>

namespace morvandelisk {

namespace {

// Rounds log2(size) to the nearest integer, capped at 30: 1024 gives 10, 7 gives 3 (7 - 4 = 3 is
// more than 8 - 7 = 1), 3 gives 1 (a tie keeps the lower power), and 0 or a negative size gives 0.
std::int32_t Log2Of(std::int32_t size) {
  std::int32_t bits = 0;
  while (bits < 30 && (std::int64_t(1) << (bits + 1)) <= size) ++bits;
  // The nearest integer: a size closer to the next power rounds up.
  if (bits < 30 && size - (std::int64_t(1) << bits) > (std::int64_t(1) << (bits + 1)) - size) ++bits;
  return bits;
}

}  // namespace

TYelkFFTBitReversedLookUpTable::TYelkFFTBitReversedLookUpTable(std::int32_t bits)
    : table_(new std::uint32_t[std::size_t(1) << bits]) {
  const std::uint32_t count = std::uint32_t(1) << bits;
  table_[0] = 0;
  std::uint32_t r = 0;
  // For bits = 3 the loop yields 0, 4, 2, 6, 1, 5, 3, 7; for bits = 0 only entry 0 exists.
  for (std::uint32_t i = 1; i < count; ++i) {
    // Adding 1 to a bit-reversed counter: carry from the top bit downwards.
    std::uint32_t m = count >> 1;
    while ((r & m) != 0) {
      r ^= m;
      m >>= 1;
    }
    r ^= m;
    table_[i] = r;
  }
}

TYelkFFTTrigonemtricTable::TYelkFFTTrigonemtricTable(std::int32_t bits) {
  // Sizes up to 8 have no radix pass, so table_ stays null; otherwise the levels take 4 + 8 + ...
  // + 2^(bits-2) = 2^(bits-1) - 4 values.
  if (bits <= 3) return;
  table_.reset(new TExtended[(std::size_t(1) << (bits - 1)) - 4]);
  const TExtended pi = 3.14159265358979323846264338327950288L;
  for (std::int32_t level = 3; level <= bits - 1; ++level) {
    const std::int32_t c = 1 << (level - 1);
    TExtended* p = table_.get() + (c - 4);
    for (std::int32_t j = 0; j < c; ++j) p[j] = std::cos(TExtended(j) * pi / TExtended(2 * c));
  }
}

// Log2Size is declared before both tables, so it is set before they are built from it; Scratch
// exists only when Log2Size > 2, the sizes that take the general path.
TYelkFFT::TYelkFFT(std::int32_t size)
    : Size(size),
      Log2Size(Log2Of(size)),
      BitReversalTable(Log2Size),
      TrigonometricTable(Log2Size),
      Scratch(Log2Size > 2 ? new TExtended[std::size_t(size)] : nullptr) {}

void TYelkFFT::Forward(TExtended* F, const TExtended* x) {
  const std::int32_t n = Size;
  if (n == 1) {
    F[0] = x[0];
    return;
  }
  if (n == 2) {
    const TExtended a = x[0], b = x[1];
    F[0] = a + b;
    F[1] = a - b;
    return;
  }
  if (n == 4) {
    const TExtended a = x[0] + x[2], b = x[1] + x[3];
    F[1] = x[0] - x[2];
    F[3] = x[1] - x[3];
    F[0] = a + b;
    F[2] = a - b;
    return;
  }
  const std::uint32_t* rev = BitReversalTable.Table();
  const TExtended s = HalfSqrt2;
  // The passes alternate between the output and Scratch; an odd pass count
  // starts in Scratch so that the last pass ends in the output.
  TExtended* D = (Log2Size & 1) ? Scratch.get() : F;
  TExtended* E = (Log2Size & 1) ? F : Scratch.get();
  // Each group of four inputs that the bit reversal brings together gets the same sums and
  // differences as the n == 4 case.
  for (std::int32_t i = 0; i < n; i += 4) {
    const TExtended x0 = x[rev[i]], x1 = x[rev[i + 1]], x2 = x[rev[i + 2]], x3 = x[rev[i + 3]];
    const TExtended a = x0 + x1, b = x2 + x3;
    D[i + 1] = x0 - x1;
    D[i + 3] = x2 - x3;
    D[i] = a + b;
    D[i + 2] = a - b;
  }
  // Merges two 4-point blocks into one 8-point block; the only twiddle is an eighth of a turn,
  // whose cosine and sine both equal HalfSqrt2, and entries 2 and 6 pass through.
  for (std::int32_t i = 0; i < n; i += 8) {
    E[i] = D[i] + D[i + 4];
    E[i + 4] = D[i] - D[i + 4];
    E[i + 2] = D[i + 2];
    E[i + 6] = D[i + 6];
    const TExtended v = (D[i + 5] - D[i + 7]) * s;
    E[i + 1] = D[i + 1] + v;
    E[i + 3] = D[i + 1] - v;
    const TExtended w = (D[i + 5] + D[i + 7]) * s;
    E[i + 5] = w + D[i + 3];
    E[i + 7] = w - D[i + 3];
  }
  TExtended* S = E;
  TExtended* T = D;
  // Level L merges two half-complex blocks of c = 2^L into one of 2c: bins 0 and c are a plain sum
  // and difference, entries h and c + h pass through, and each other bin j of the second block is
  // rotated by 2 pi j / 2c, whose cosine and sine are cosines[j] and cosines[h - j].
  for (std::int32_t level = 3; level <= Log2Size - 1; ++level) {
    const std::int32_t c = 1 << level, h = c >> 1;
    const TExtended* cosines = TrigonometricTable.GetPointer(level);
    for (std::int32_t i = 0; i < n; i += 2 * c) {
      T[i] = S[i] + S[i + c];
      T[i + c] = S[i] - S[i + c];
      T[i + h] = S[i + h];
      T[i + c + h] = S[i + c + h];
      for (std::int32_t j = 1; j < h; ++j) {
        const TExtended co = cosines[j], si = cosines[h - j];
        const TExtended v = S[i + c + j] * co - S[i + c + h + j] * si;
        const TExtended w = S[i + c + j] * si + S[i + c + h + j] * co;
        T[i + j] = S[i + j] + v;
        T[i + c - j] = S[i + j] - v;
        T[i + c + j] = w + S[i + h + j];
        T[i + 2 * c - j] = w - S[i + h + j];
      }
    }
    std::swap(S, T);
  }
}

void TYelkFFT::Inverse(const TExtended* F, TExtended* y) {
  const std::int32_t n = Size;
  if (n == 1) {
    y[0] = F[0];
    return;
  }
  if (n == 2) {
    const TExtended a = F[0], b = F[1];
    y[0] = a + b;
    y[1] = a - b;
    return;
  }
  // Doubling F[1] and F[3] accounts for bin 3, the conjugate of bin 1 that the layout does not
  // store; y[0] comes out as 4 x[0].
  if (n == 4) {
    const TExtended a = F[0] + F[2], b = F[0] - F[2];
    const TExtended f1 = F[1], f3 = F[3];
    y[0] = a + 2 * f1;
    y[2] = a - 2 * f1;
    y[1] = b + 2 * f3;
    y[3] = b - 2 * f3;
    return;
  }
  const std::uint32_t* rev = BitReversalTable.Table();
  const TExtended s = HalfSqrt2;
  // The last two passes scatter from Scratch into y through the bit
  // reversal, so the antepenultimate pass writes Scratch and the radix passes
  // before it alternate backwards from y: counted from the last of them, an
  // even index writes Scratch and an odd one y.
  TExtended* areas[2] = {Scratch.get(), y};
  auto target = [&](std::int32_t fromLast) { return areas[fromLast & 1]; };
  const TExtended* S = F;
  // Example for n = 32: level 4 writes Scratch, level 3 writes y, the 8-point pass reads y into
  // Scratch and the last pass scatters Scratch into y, so no pass reads and writes the same array.
  std::int32_t k = Log2Size - 3;  // the first radix pass, counted from the last
  for (std::int32_t level = Log2Size - 1; level >= 3; --level, --k) {
    TExtended* T = target(k);
    const std::int32_t c = 1 << level, h = c >> 1;
    const TExtended* cosines = TrigonometricTable.GetPointer(level);
    // Each pass undoes the forward merge of its level times 2; the pass-through entries are
    // doubled so every output carries that same factor.
    for (std::int32_t i = 0; i < n; i += 2 * c) {
      const TExtended a0 = S[i], a1 = S[i + c], ah = S[i + h], ach = S[i + c + h];
      T[i] = a0 + a1;
      T[i + c] = a0 - a1;
      T[i + h] = 2 * ah;
      T[i + c + h] = 2 * ach;
      for (std::int32_t j = 1; j < h; ++j) {
        const TExtended co = cosines[j], si = cosines[h - j];
        const TExtended vr = S[i + j] - S[i + c - j];
        const TExtended vi = S[i + c + j] + S[i + 2 * c - j];
        T[i + j] = S[i + j] + S[i + c - j];
        T[i + h + j] = S[i + c + j] - S[i + 2 * c - j];
        T[i + c + j] = vr * co + vi * si;
        T[i + c + h + j] = vi * co - vr * si;
      }
    }
    S = T;
  }
  TExtended* T = Scratch.get();
  for (std::int32_t i = 0; i < n; i += 8) {
    const TExtended vr = S[i + 1] - S[i + 3];
    const TExtended vi = S[i + 7] + S[i + 5];
    T[i] = S[i] + S[i + 4];
    T[i + 4] = S[i] - S[i + 4];
    T[i + 2] = 2 * S[i + 2];
    T[i + 6] = 2 * S[i + 6];
    T[i + 1] = S[i + 1] + S[i + 3];
    T[i + 3] = S[i + 5] - S[i + 7];
    T[i + 5] = (vr + vi) * s;
    T[i + 7] = (vi - vr) * s;
  }
  // The bit reversal is its own inverse, so scattering through it undoes the gather of Forward.
  for (std::int32_t i = 0; i < n; i += 4) {
    const TExtended a = T[i] + T[i + 2], b = T[i] - T[i + 2];
    const TExtended t1 = T[i + 1], t3 = T[i + 3];
    y[rev[i]] = a + 2 * t1;
    y[rev[i + 1]] = a - 2 * t1;
    y[rev[i + 2]] = b + 2 * t3;
    y[rev[i + 3]] = b - 2 * t3;
  }
}

void TYelkFFT::Rescale(TExtended* data) const {
  // Applied after Inverse it removes the factor Size: for n = 4, Inverse returns 4 x and this
  // multiplies by 0.25.
  const TExtended scale = TExtended(1) / TExtended(Size);
  for (std::int32_t i = 0; i < Size; ++i) data[i] *= scale;
}

}  // namespace morvandelisk
