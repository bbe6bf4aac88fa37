/*
 * Estimates compressed size by range-coding the input bit by bit with probabilities from
 * TSizeModel, keeping only the count of output bytes. Compress walks the input in 8,192-byte
 * blocks and first codes a flag that lets an all-zero block be skipped whole; every other byte is
 * coded bit by bit, each with the current prediction, after which the model is asked for the next
 * one. The model hashes recent bytes into eleven contexts whose slots hold runs and bit-history
 * states, adds a match model, mixes these inputs with three selected weight sets and a final
 * mixer, and refines the result through per-context interpolation points. The state tables are
 * built once and shared; the mixer arithmetic has an SSE2 form and a scalar form of the same
 * saturating steps.
 */
#include "app/core/CompressedSize.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>

#include "app/core/CompressedSizeModel.h"

namespace morvandelisk {

namespace sizeestimate {

namespace {

// Logistic's interpolation points for x = -2048, -1920, ..., 2048, one every 128, which is why
// there are 33 of them.
constexpr std::int32_t kSquashPoints[33] = {1,    2,    4,    6,    10,   17,   27,   45,   74,   120,  194,
                                            311,  488,  747,  1102, 1546, 2048, 2550, 2994, 3349, 3608, 3785,
                                            3902, 3976, 4022, 4051, 4069, 4079, 4086, 4090, 4092, 4094, 4095};

// Contexts 1..10 and the match model's hash (11): which earlier bytes
// (bit 0 = the last one) and which bits of them.
constexpr std::uint8_t kPositionMasks[12] = {0, 0x01, 0x02, 0x04, 0x03, 0x05, 0x09, 0x0A, 0x07, 0x88, 0x27, 0x1F};
// Index 8 keeps only the top three bits of each of its bytes; index 0 is unused because hashes[0]
// is set to 0 directly.
constexpr std::uint8_t kByteMasks[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xE0, 0xFF, 0xFF, 0xFF};

// Gives the scalar path the same clamping that the SSE2 saturating 16-bit adds perform.
inline std::int16_t Saturate(std::int32_t v) { return std::int16_t(std::clamp<std::int32_t>(v, -32768, 32767)); }

// LogCount rises with j and is later used both as a run's strength and to shrink counts.
TStateTables BuildStateTables() {
  TStateTables t;
  std::uint32_t accumulator = 0xD80000;
  t.LogCount[0] = 0;
  for (std::uint32_t j = 1; j < 256; ++j) {
    accumulator += 774541002u / (2 * j + 1);
    t.LogCount[j] = accumulator >> 21;
  }
  // Numbered states and their count pairs; a pair seen before reuses the
  // lowest number that has it.
  std::vector<std::array<std::uint8_t, 2>> pairs(4, {0, 0});
  // The bound grows as new pairs are pushed, so the loop numbers states until no new pair appears
  // or 256 are numbered.
  for (int s = 0; s < 256 && s < int(pairs.size()); ++s) {
    for (int bit = 0; bit < 2; ++bit) {
      std::array<std::uint8_t, 2> pair = pairs[std::size_t(s)];
      // A count never exceeds 40.
      pair[std::size_t(bit)] = std::uint8_t(std::min(pair[std::size_t(bit)] + 1, 40));
      std::uint8_t& other = pair[std::size_t(1 - bit)];
      // The opposing count shrinks when it is above 2: for example other = 3 reads LogCount[2] =
      // 203, and 203 >> 6 is 3, minus 1 gives 2.
      if (other > 2) other = std::uint8_t((t.LogCount[other - 1u] >> 6) - 1);
      std::size_t number = 0;
      while (number < pairs.size() && pairs[number] != pair) ++number;
      if (number == pairs.size()) pairs.push_back(pair);
      t.Next[std::size_t(s)][std::size_t(bit)] = std::uint8_t(number);
    }
  }
  t.StateCount = int(pairs.size());
  for (std::size_t s = 0; s < 256 && s < pairs.size(); ++s) {
    const std::int32_t zeros = pairs[s][0];
    const std::int32_t ones = pairs[s][1];
    t.Counts[s] = pairs[s];
    // The pair's initial probability of a 1 on a 65536 scale: (0,0) gives 32768, and one zero with
    // no ones gives 65536 / 3 = 21845.
    t.Probability[s] = ((ones + 1) * 65536) / (zeros + ones + 2);
    t.Masks[s] = {std::uint8_t(zeros == 0 ? 255 : 0), std::uint8_t(ones == 0 ? 255 : 0)};
  }
  // Logistic never decreases, so x only has to move forward, and a single pass finds the smallest
  // x reaching each p.
  std::int32_t x = -2047;
  for (std::int32_t p = 0; p < 4096; ++p) {
    while (Logistic(x) < p) ++x;
    t.LogitTable[std::size_t(p)] = x;
  }
  return t;
}

}  // namespace

// Outside -2047..2047 the result clamps to 0 or 4095; inside it interpolates between neighbouring
// points with rounding, e.g. x = 100 gives i = 16, w = 100, and 2048 + (502 * 100 + 64) / 128 =
// 2440.
std::int32_t Logistic(std::int32_t x) {
  if (x < -2047) return 0;
  if (x > 2047) return 4095;
  // The arithmetic shift floors negative x as well: x = -1 gives i = 15 and w = 127.
  const std::int32_t i = (x >> 7) + 16;  // floor(x / 128)
  const std::int32_t w = x & 127;
  return kSquashPoints[i] + ((kSquashPoints[i + 1] - kSquashPoints[i]) * w + 64) / 128;
}

std::int32_t Logit(std::int32_t p) { return StateTables().LogitTable[std::size_t(std::clamp(p, 0, 4095))]; }

const TStateTables& StateTables() {
  // A function-local static is initialised once even under concurrent first calls, so simultaneous
  // models share one set of tables.
  static const TStateTables tables = BuildStateTables();
  return tables;
}

namespace {
inline __attribute__((always_inline)) std::int32_t DotProductInline(const std::int16_t* x, const std::int16_t* w, int n,
                                                                    TMixArithmetic arithmetic);
inline __attribute__((always_inline)) void TrainWeightsInline(std::int16_t* w, const std::int16_t* x, int n,
                                                              std::int32_t err, TMixArithmetic arithmetic);
}  // namespace

std::int32_t DotProduct(const std::int16_t* x, const std::int16_t* w, int n, TMixArithmetic arithmetic) {
  return DotProductInline(x, w, n, arithmetic);
}

void TrainWeights(std::int16_t* w, const std::int16_t* x, int n, std::int32_t err, TMixArithmetic arithmetic) {
  TrainWeightsInline(w, x, n, err, arithmetic);
}

namespace {

// madd multiplies eight 16-bit pairs and adds neighbours into four 32-bit lanes; each lane is
// shifted by 8 before it is summed, matching the scalar loop's shift per pair.
std::int32_t DotProductInline(const std::int16_t* x, const std::int16_t* w, int n, TMixArithmetic arithmetic) {
  if (arithmetic == TMixArithmetic::Sse2) {
    __m128i sum = _mm_setzero_si128();
    for (int i = 0; i < n; i += 8) {
      const __m128i products = _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i)),
                                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + i)));
      sum = _mm_add_epi32(sum, _mm_srai_epi32(products, 8));
    }
    // Folds the four lanes into lane 0.
    sum = _mm_add_epi32(sum, _mm_srli_si128(sum, 8));
    sum = _mm_add_epi32(sum, _mm_srli_si128(sum, 4));
    return _mm_cvtsi128_si32(sum);
  }
  // Unsigned accumulation wraps like the 32-bit lane adds instead of overflowing a signed int.
  std::uint32_t sum = 0;
  for (int i = 0; i < n; i += 2) {
    // pmaddwd: two exact products summed in 32 bits (-32768^2 twice wraps).
    const std::uint32_t pair =
        std::uint32_t(std::int32_t(x[i]) * w[i]) + std::uint32_t(std::int32_t(x[i + 1]) * w[i + 1]);
    sum += std::uint32_t(std::int32_t(pair) >> 8);
  }
  return std::int32_t(sum);
}

void TrainWeightsInline(std::int16_t* w, const std::int16_t* x, int n, std::int32_t err, TMixArithmetic arithmetic) {
  // Only the low 16 bits are used, as _mm_set1_epi16 would use them; the model's errors stay
  // within -28,665..28,672, so nothing is lost.
  const std::int16_t e = std::int16_t(std::uint16_t(err));
  if (arithmetic == TMixArithmetic::Sse2) {
    const __m128i error = _mm_set1_epi16(e);
    const __m128i one = _mm_set1_epi16(1);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
      __m128i inputs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i));
      __m128i weights = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + i));
      // adds doubles each input with saturation and mulhi keeps bits 16..31 of the product; adding
      // one and shifting right once rounds the halving. With x = 1000 and err = 14336: 2000 *
      // 14336 >> 16 = 437, then (437 + 1) >> 1 = 219 is added to the weight.
      __m128i d = _mm_mulhi_epi16(_mm_adds_epi16(inputs, inputs), error);
      d = _mm_srai_epi16(_mm_adds_epi16(d, one), 1);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(w + i), _mm_adds_epi16(weights, d));
    }
    // Since n is a multiple of 4, at most one half-register of four entries remains, as for the
    // four final weights.
    if (i < n) {  // one group of four
      __m128i inputs = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(x + i));
      __m128i weights = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(w + i));
      __m128i d = _mm_mulhi_epi16(_mm_adds_epi16(inputs, inputs), error);
      d = _mm_srai_epi16(_mm_adds_epi16(d, one), 1);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(w + i), _mm_adds_epi16(weights, d));
    }
    return;
  }
  for (int i = 0; i < n; ++i) {
    const std::int32_t doubled = Saturate(2 * std::int32_t(x[i]));
    std::int32_t d = (doubled * e) >> 16;
    d = Saturate(d + 1) >> 1;
    w[i] = Saturate(w[i] + d);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// The model

void TSizeModel::Prefetch(std::uint32_t hash) const {
  // Clearing bit 0 selects an even slot, so the two candidate slots FindSlot examines sit together
  // in 8 bytes.
  _mm_prefetch(reinterpret_cast<const char*>(&slots_[std::size_t(hash & ((1u << kSlotBits) - 2)) * 4]), _MM_HINT_T0);
}

// A slot is four bytes: a check byte from the hash's top eight bits, then three data bytes; the
// pointer returned is to byte 1.
inline __attribute__((always_inline)) std::uint8_t* TSizeModel::FindSlot(std::uint32_t hash) {
  const std::uint8_t check = std::uint8_t(hash >> 24);
  std::uint8_t* first = &slots_[std::size_t(hash & ((1u << kSlotBits) - 2)) * 4];
  std::uint8_t* second = first + 4;
  if (first[0] == check) return first + 1;
  if (second[0] == check) return second + 1;
  // On a miss the slot with the smaller byte 1 (a run count or a history state) is cleared and
  // reused; on a tie the second is chosen.
  std::uint8_t* victim = first[1] < second[1] ? first : second;
  victim[0] = check;
  victim[1] = victim[2] = victim[3] = 0;
  return victim + 1;
}

TSizeModel::TSizeModel(TMixArithmetic arithmetic)
    : arithmetic_(arithmetic),
      tables_(StateTables()),
      matchTable_(std::make_unique<std::uint32_t[]>(std::size_t(1) << kMatchBits)),
      slots_(std::make_unique<std::uint8_t[]>(std::size_t(4) << kSlotBits)),
      weightMemory_(std::make_unique<std::int16_t[]>(std::size_t(kWeightSets) * kMixerInputs + 8)),
      probability_(tables_.Probability),
      refine_(std::make_unique<std::int32_t[]>(std::size_t(kRefineContexts) * kRefinePoints)) {
  // weightMemory_ has 8 spare entries (16 bytes), so rounding its start up to 16 bytes still
  // leaves every weight set inside it.
  const auto base = reinterpret_cast<std::uintptr_t>(weightMemory_.get());
  weights_ = reinterpret_cast<std::int16_t*>((base + 15) & ~std::uintptr_t(15));
  // The contexts start with slots for hashes 1 and 0, so the first bit's updates have somewhere to
  // write.
  for (TContext& context : contexts_) {
    context.Run = FindSlot(1);
    context.History = FindSlot(0);
  }
  // Each row starts on the logistic curve scaled by 16: point j sits at logit (j - 16) * 128, so j
  // = 16 holds 2048 * 16 = 32768.
  for (int c = 0; c < kRefineContexts; ++c)
    for (int j = 0; j < kRefinePoints; ++j) refine_[std::size_t(c * kRefinePoints + j)] = Logistic((j - 16) * 128) * 16;
}

TSizeModel::~TSizeModel() = default;

void TSizeModel::ByteEnd(const std::uint8_t* input, std::uint32_t nextPosition) {
  const std::uint8_t completed = std::uint8_t(lastByte_);
  std::uint8_t history[8];
  // Bytes before the start of the input count as zeros.
  for (std::uint32_t d = 0; d < 8; ++d) history[d] = d < nextPosition ? input[nextPosition - 1 - d] : 0;
  // The hashes depend on the history only: all of them first, so that the
  // slots they select are on their way from memory while the runs update.
  std::uint32_t hashes[kContexts + 1];
  hashes[0] = 0;
  for (int j = 1; j <= kContexts; ++j) {
    // The starting value is multiplied by a factor that differs for each context, so contexts that
    // pick the same bytes still hash apart.
    std::uint32_t h = 2166136261u * std::uint32_t(13 - j);
    for (int d = 0; d < 8; ++d)
      if (kPositionMasks[j] & (1 << d)) h = (h ^ (history[d] & kByteMasks[j])) * 16777619u;
    hashes[j] = h;
  }
  // Each context will next use its run slot (Hash | 1) and its first bit-history slot (Hash ^ 8,
  // as partial_ is 1).
  for (int k = 0; k < kContexts; ++k) {
    const std::uint32_t h = hashes[k] & ~1u;
    Prefetch(h | 1);
    Prefetch(h ^ 8);
  }
  for (int k = 0; k < kContexts; ++k) {
    TContext& context = contexts_[k];
    context.Hash = hashes[k] & ~1u;
    // Run still points at the slot of the previous byte's context: the same byte again extends the
    // count, a different byte restarts it with this byte.
    if (context.Run[1] != completed) {
      context.Run[0] = 0;
      context.Run[1] = completed;
    }
    ++context.Run[0];  // 255 + 1 wraps to 0
    context.Run = FindSlot(context.Hash | 1);
  }
  const std::uint32_t hash = hashes[kContexts];
  // The match model: the last five bytes' hash finds where they were seen.
  std::uint32_t& entry = matchTable_[hash & ((1u << kMatchBits) - 1)];
  const std::uint32_t candidate = entry;
  entry = nextPosition;
  // While a match lasts, its length and its pointer to the predicted byte advance one byte per
  // byte.
  if (matchLength_ > 0) {
    ++matchLength_;
    ++matchPointer_;
  } else if (candidate != 0) {
    matchPointer_ = candidate;
    // The length is confirmed by comparing backwards, so a hash collision gives length 0; e.g.
    // candidate 10 allows at most 9 compared bytes.
    const std::uint32_t limit = std::min<std::uint32_t>(candidate - 1, kMaxMatch);
    std::uint32_t length = 0;
    while (length < limit && input[nextPosition - 1 - length] == input[candidate - 1 - length]) ++length;
    matchLength_ = std::int32_t(length);
  }
  matchLength_ = std::min(matchLength_, kMaxMatch);
  // 64 per matched byte, capped at 32 bytes, so at most 2048.
  matchStrength_ = std::min(matchLength_, 32) * 64;
}

// Order matters: the mixers learn from the previous prediction before the partial byte, contexts
// and inputs move on to the next bit.
std::int32_t TSizeModel::UpdateAndPredict(int y, const std::uint8_t* input, std::uint32_t nextPosition) {
  // 1. Training on what the last prediction saw.
  for (int k = 0; k < 3; ++k)
    TrainWeightsInline(weights_ + selectors_[k] * kMixerInputs, inputs_, kMixerInputs, ((y << 12) - outputs_[k]) * 7,
                       arithmetic_);
  TrainWeightsInline(finalWeights_, finalInputs_, 4, ((y << 12) - finalOutput_) * 7, arithmetic_);

  // 2, 3. The partial byte; the contexts and the match model at a byte end.
  partial_ = partial_ * 2 + y;
  if (--bitsLeft_ == 0) {
    lastByte_ = partial_ & 0xFF;
    bitsLeft_ = 8;
    partial_ = 1;
    ByteEnd(input, nextPosition);
  }

  // The refinement row of this bit's context, fetched while the mixers work.
  {
    // The same row that step 7 uses below; 33 points are 132 bytes, and the extra 64 bytes cover a
    // row that straddles a cache line.
    const char* row = reinterpret_cast<const char*>(
        refine_.get() + std::size_t(((lastByte_ * 17 + partial_) & 0x1FFF) * kRefinePoints));
    for (int line = 0; line < kRefinePoints * 4 + 64; line += 64) _mm_prefetch(row + line, _MM_HINT_T0);
  }

  // 4. The bias and the match input.
  inputs_[0] = 127;
  inputs_[1] = 0;
  if (matchLength_ > 0) {
    const std::int32_t expected = input[matchPointer_];
    // (expected + 256) >> bitsLeft_ is the leading 1 plus expected's bits so far: with bitsLeft_ =
    // 5 and expected = 0xA0 it is 13, so the bits coded must have been 1, 0, 1; the predicted bit
    // is then 0 and the input positive.
    if (((expected + 256) >> bitsLeft_) == partial_) {
      inputs_[1] = std::int16_t(((expected >> (bitsLeft_ - 1)) & 1) ? -matchStrength_ : matchStrength_);
    } else {
      // A mismatch ends the match; ByteEnd looks for a new one at the next byte end.
      matchLength_ = 0;
    }
  }

  // 5. Runs and bit histories, unless a long match speaks for them.
  if (matchLength_ > 400) {
    // Only mixer 0's weight set changes here; the context inputs, their slots and the other two
    // selectors keep the values from the last bit that updated them.
    selectors_[0] = 526;
  } else {
    int active = 0;
    for (int k = 0; k < kContexts; ++k) {
      TContext& context = contexts_[k];
      std::int16_t* in = inputs_ + 2 + 4 * k;
      const std::int32_t runByte = context.Run[1];
      std::int32_t run = 0;
      // A run speaks only if its byte agrees with the bits so far; its strength is LogCount of its
      // count, negated when that byte's next bit is 1.
      if (((runByte + 256) >> bitsLeft_) == partial_) {
        run = std::int32_t(tables_.LogCount[context.Run[0]]);
        if ((runByte >> (bitsLeft_ - 1)) & 1) run = -run;
      }
      in[0] = std::int16_t(run);
      *context.History = tables_.Next[*context.History][std::size_t(y)];
      context.History = FindSlot(context.Hash ^ std::uint32_t(partial_ * 8));
      std::int32_t& previous = probability_[std::size_t(context.PreviousState)];
      // The probability of the state seen last time moves 1/256 of the way toward y: 32768 with y
      // = 1 becomes 32768 + 128 = 32896.
      previous += ((y << 16) + 128 - previous) >> 8;
      const std::uint8_t state = *context.History;
      context.PreviousState = state;
      // p is the state's probability on a 12-bit scale and q on an 8-bit scale.
      const std::int32_t p = probability_[state] >> 4;
      const std::int32_t q = p >> 4;
      in[1] = std::int16_t(tables_.LogitTable[std::size_t(p)] >> 2);
      in[2] = std::int16_t(2 * q - 255);
      // The masks pick q when the state has seen no zeros, -(255 - q) when it has seen no ones,
      // and their sum when it has seen neither.
      in[3] = std::int16_t((q & tables_.Masks[state][0]) - ((255 - q) & tables_.Masks[state][1]));
      if (state != 0) ++active;
    }
    // Weight sets 0..255 are chosen by the last byte, 257..511 by the partial byte, and 512 up by
    // the active contexts plus a measure of the match length.
    selectors_[0] = lastByte_;
    selectors_[1] = 256 + partial_;
    selectors_[2] =
        512 + active + std::int32_t(tables_.LogCount[std::size_t(std::clamp(matchLength_ - 1, 0, 255))] >> 3);
  }

  // 6. Three mixers, then the final one over their logits.
  for (int k = 2; k >= 0; --k) {
    const std::int32_t s =
        DotProductInline(inputs_, weights_ + selectors_[k] * kMixerInputs, kMixerInputs, arithmetic_) >> 3;
    // Only the low 16 bits of s go to the final mixer, wrapping on overflow.
    finalInputs_[k] = std::int16_t(std::uint16_t(std::uint32_t(s)));
    outputs_[k] = Logistic(s);
  }
  std::uint32_t sum = 0;
  // The sum wraps in 32 bits like the SSE2 arithmetic; with the final weights still zero the first
  // output is Logistic(0) = 2048.
  for (int k = 0; k < 4; ++k) sum += std::uint32_t(std::int32_t(finalInputs_[k]) * finalWeights_[k]);
  finalOutput_ = Logistic(std::int32_t(sum) >> 16);

  // 7, 8. The refinement: interpolation points by the byte context.
  std::int32_t* points = refine_.get();
  // The two points that produced the last prediction move 1/256 of the way toward the bit just
  // seen.
  const std::int32_t target = y ? 65790 : 0;
  points[refineIndex_ + 16] += (target - points[refineIndex_ + 16]) >> 8;
  points[refineIndex_ + 17] += (target - points[refineIndex_ + 17]) >> 8;
  const std::int32_t context = (lastByte_ * 17 + partial_) & 0x1FFF;
  const std::int32_t v = tables_.LogitTable[std::size_t(finalOutput_)];
  // v lies in -2047..2047, so v >> 7 is -16..15 and the two points used, +16 and +17, fall within
  // 0..32.
  refineIndex_ = context * kRefinePoints + (v >> 7);
  const std::int32_t w = v & 127;
  const std::int32_t low = points[refineIndex_ + 16];
  const std::int32_t high = points[refineIndex_ + 17];
  // Points hold 12-bit probabilities times 16, so a blend weighted by w / 128 and shifted by 11
  // returns a 12-bit one: low = high = 32768 gives 2048.
  std::int32_t p = std::int32_t(std::uint32_t(low * 128 + (high - low) * w) >> 11);
  // Points never go below 0, so adding 1 below 2048 keeps p above 0.
  if (p < 2048) ++p;
  // The slots of the next bit, whichever it is (a byte end finds new ones).
  if (bitsLeft_ > 1)
    for (const TContext& c : contexts_) {
      Prefetch(c.Hash ^ std::uint32_t(partial_ * 16));
      Prefetch(c.Hash ^ std::uint32_t(partial_ * 16 + 8));
    }
  return p;
}

// ---------------------------------------------------------------------------
// The coder

void TRangeEncoder::Put(std::uint8_t byte) {
  // Bytes are counted even when none are kept, which is how CompressedSize measures without
  // storing.
  ++count_;
  if (output_) output_->push_back(byte);
}

void TRangeEncoder::EncodeBit(std::int32_t p, int bit) {
  // The bound splits the range in proportion to p / 4096: a 1 takes the lower part, a 0 the upper
  // part.
  const std::uint32_t bound = std::uint32_t((std::uint64_t(range_) * std::uint32_t(p)) >> 12);
  if (bit) {
    range_ = bound;
  } else {
    low_ += bound;
    range_ -= bound;
  }
  // Keeps at least 24 bits of range precision by shifting out whole bytes.
  while (range_ < (1u << 24)) {
    range_ <<= 8;
    EmitTopByte();
  }
}

void TRangeEncoder::EmitTopByte() {
  // low_ is 64-bit, so a carry from adding the bound shows up in bit 32.
  const std::uint32_t carry = std::uint32_t(low_ >> 32) & 1;
  // A top byte below 0xFF, or a carry, settles the cached byte and any held 0xFF bytes (which
  // become 0x00 on a carry); a top byte of 0xFF is held back, since a later carry could still
  // change it.
  if (std::uint32_t(low_) < 0xFF000000u || carry) {
    // The coder's initial cache byte is never written.
    if (first_) {
      first_ = false;
    } else {
      Put(std::uint8_t(cache_ + carry));
    }
    if (carry && pending_ > 0) ++carriesIntoPending_;
    for (; pending_ > 0; --pending_) Put(std::uint8_t(0xFF + carry));
    cache_ = std::uint8_t(low_ >> 24);
  } else {
    ++pending_;
  }
  // Only the low 32 bits remain once the top byte has gone to the cache or to pending.
  low_ = (low_ << 8) & 0xFFFFFFFFu;
}

void TRangeEncoder::Finish() {
  // Five emits push out the cached byte and all four bytes of low_.
  for (int i = 0; i < 5; ++i) EmitTopByte();
}

std::uint32_t Compress(const std::uint8_t* source, std::uint32_t size, TMixArithmetic arithmetic,
                       std::vector<std::uint8_t>* output, const TCompressProgress& progress,
                       std::uint32_t* carriesIntoPending) {
  TRangeEncoder coder(output);
  TSizeModel model(arithmetic);
  std::int32_t p = 2048;
  // q moves halfway toward 4096 after a zero block and halfway toward 0 otherwise; from 1 it stays
  // 1, so it remains in 1..4095.
  std::int32_t q = 1;  // the zero-block flag's probability
  if (progress) progress(0, size);
  static const std::uint8_t zeros[kZeroBlock] = {};
  for (std::uint32_t i = 0; i < size;) {
    if (i % kZeroBlock == 0) {
      if (progress) progress(i, size);
      // A block counts as zero only if more than kZeroBlock bytes remain, so an input of exactly
      // 8,192 zeros is still coded byte by byte.
      const bool zero = size - i > kZeroBlock && std::memcmp(source + i, zeros, kZeroBlock) == 0;
      coder.EncodeBit(q, zero ? 1 : 0);
      if (zero) {
        q = (q + 4096) >> 1;
        // The model takes no step over a skipped block, but ByteEnd later still reads those zeros
        // as history.
        i += kZeroBlock;
        continue;
      }
      q = (q + 1) >> 1;
    }
    const std::uint8_t byte = source[i];
    for (int b = 7; b >= 0; --b) {
      const int bit = (byte >> b) & 1;
      coder.EncodeBit(p, bit);
      // The prediction after the last bit of a byte is for the first bit of the next byte.
      p = model.UpdateAndPredict(bit, source, i + 1);
    }
    ++i;
  }
  coder.Finish();
  if (carriesIntoPending) *carriesIntoPending = coder.CarriesIntoPending();
  if (progress) progress(size, size);
  return coder.Count();
}

}  // namespace sizeestimate

std::uint32_t CompressedSize(const void* source, std::uint32_t size, const TCompressProgress& progress) {
  // The SSE2 arithmetic, and no output buffer, so only the count is kept.
  return sizeestimate::Compress(static_cast<const std::uint8_t*>(source), size, sizeestimate::TMixArithmetic::Sse2,
                                nullptr, progress);
}

}  // namespace morvandelisk
