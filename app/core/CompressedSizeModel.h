// The pieces of the size-estimate compressor, open to tests: the squash
// and stretch tables, the bit-history state machine, the mixers' 16-bit
// saturating arithmetic (SSE2 and a scalar twin that must agree bit for bit),
// the model and the range coder. A decoder in the tests runs the same model
// to show that the coded bits are the input.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "app/core/CompressedSize.h"

namespace morvandelisk::sizeestimate {

inline constexpr int kContexts = 11;
inline constexpr int kMixerInputs = 48;
inline constexpr int kWeightSets = 656;
inline constexpr int kSlotBits = 21;
inline constexpr int kMatchBits = 19;
inline constexpr int kRefineContexts = 8192;
inline constexpr int kRefinePoints = 33;
inline constexpr std::uint32_t kZeroBlock = 8192;
inline constexpr std::int32_t kMaxMatch = 2047;

// 12-bit probability of the logit x.
std::int32_t Logistic(std::int32_t x);
// The smallest x in -2047..2048 with Logistic(x) >= p, p = 0..4095.
std::int32_t Logit(std::int32_t p);

struct TStateTables {
  std::array<std::uint32_t, 256> LogCount{};
  std::array<std::array<std::uint8_t, 2>, 256> Counts{};  // (zeros, ones)
  std::array<std::array<std::uint8_t, 2>, 256> Next{};    // after a 0, after a 1
  std::array<std::array<std::uint8_t, 2>, 256> Masks{};   // 255 where the count is 0
  std::array<std::int32_t, 256> Probability{};            // initial, 16-bit scale
  std::array<std::int32_t, 4096> LogitTable{};
  int StateCount = 0;  // the states the rule numbered (256)
};
// Built once; immutable.
const TStateTables& StateTables();

enum class TMixArithmetic { Sse2, Scalar };

// Sum over pairs of ((x[2i] w[2i] + x[2i+1] w[2i+1]) >> 8), 32-bit wrapping;
// n a multiple of 8 for the SSE2 form.
std::int32_t DotProduct(const std::int16_t* x, const std::int16_t* w, int n, TMixArithmetic arithmetic);
// w += ((sat(2x) * err) >> 16 + 1) >> 1, saturating; err as a signed 16-bit
// value; n a multiple of 4.
void TrainWeights(std::int16_t* w, const std::int16_t* x, int n, std::int32_t err, TMixArithmetic arithmetic);

// The model: after each coded bit, the probability (1..4095, 12-bit) that
// the next bit is 1.
class TSizeModel {
 public:
  explicit TSizeModel(TMixArithmetic arithmetic);
  ~TSizeModel();
  TSizeModel(const TSizeModel&) = delete;
  TSizeModel& operator=(const TSizeModel&) = delete;

  // y is the bit just coded; input[0..nextPosition) are the bytes coded so
  // far (input[nextPosition - 1] the byte y ends); read only at byte ends.
  std::int32_t UpdateAndPredict(int y, const std::uint8_t* input, std::uint32_t nextPosition);

 private:
  std::uint8_t* FindSlot(std::uint32_t hash);
  void Prefetch(std::uint32_t hash) const;
  void ByteEnd(const std::uint8_t* input, std::uint32_t nextPosition);

  struct TContext {
    std::uint8_t* Run = nullptr;  // byte 1 of a slot: count, byte
    std::uint8_t* History = nullptr;
    std::uint32_t Hash = 0;
    std::int32_t PreviousState = 0;
  };

  TMixArithmetic arithmetic_;
  const TStateTables& tables_;
  std::int32_t partial_ = 1;
  std::int32_t bitsLeft_ = 8;
  std::int32_t lastByte_ = 0;
  std::uint32_t matchPointer_ = 0;
  std::int32_t matchLength_ = 0;
  std::int32_t matchStrength_ = 0;
  std::int32_t outputs_[3] = {2048, 2048, 2048};
  std::int32_t finalOutput_ = 2048;
  std::int32_t selectors_[3] = {0, 0, 0};
  std::int32_t refineIndex_ = 0;
  TContext contexts_[kContexts];
  std::unique_ptr<std::uint32_t[]> matchTable_;  // position + 0 = none
  std::unique_ptr<std::uint8_t[]> slots_;
  alignas(16) std::int16_t inputs_[kMixerInputs] = {};
  std::unique_ptr<std::int16_t[]> weightMemory_;
  std::int16_t* weights_;  // 16-byte aligned
  alignas(16) std::int16_t finalInputs_[8] = {};
  alignas(16) std::int16_t finalWeights_[8] = {};
  std::array<std::int32_t, 256> probability_;
  std::unique_ptr<std::int32_t[]> refine_;
};

// The binary range coder; counts its bytes, and keeps them when asked.
class TRangeEncoder {
 public:
  explicit TRangeEncoder(std::vector<std::uint8_t>* output = nullptr) : output_(output) {}
  void EncodeBit(std::int32_t p, int bit);
  void EmitTopByte();
  // The five final emits.
  void Finish();
  std::uint32_t Count() const { return count_; }
  // Tests: how often a carry turned pending 0xFF bytes into 0x00.
  std::uint32_t CarriesIntoPending() const { return carriesIntoPending_; }

 private:
  void Put(std::uint8_t byte);

  std::uint64_t low_ = 0;
  std::uint32_t range_ = 0xFFFFFFFFu;
  std::uint32_t pending_ = 0;
  std::uint8_t cache_ = 0;
  bool first_ = true;
  std::uint32_t count_ = 0;
  std::uint32_t carriesIntoPending_ = 0;
  std::vector<std::uint8_t>* output_;
};

// The whole compressor; `output` receives the coded bytes when not null.
std::uint32_t Compress(const std::uint8_t* source, std::uint32_t size, TMixArithmetic arithmetic,
                       std::vector<std::uint8_t>* output, const TCompressProgress& progress = {},
                       std::uint32_t* carriesIntoPending = nullptr);

}  // namespace morvandelisk::sizeestimate
