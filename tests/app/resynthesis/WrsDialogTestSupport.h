// A recording player and samples for the resynthesis dialog's tests.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/dialogs/Dialogs.h"
#include "app/resynthesis/logic/WrsDialogLogic.h"

namespace morvandelisk::wrstest {

struct RecordingPlayer : TWRSSoundPlayer {
  std::vector<std::vector<std::uint8_t>> Played;
  // Keeps a copy of each image in the order played, without making any sound.
  void PlayImage(const std::vector<std::uint8_t>& image) override { Played.push_back(image); }
};

inline void FillSample(TSample& s, const std::vector<float>& values, std::int32_t rate) {
  ClearSample(s);
  // At least one float is allocated, so an empty sample still gets an allocation while Length
  // stays 0.
  s.Data = static_cast<float*>(std::malloc(std::max<std::size_t>(values.size(), 1) * sizeof(float)));
  if (!values.empty()) std::memcpy(s.Data, values.data(), values.size() * sizeof(float));
  s.Length = std::int32_t(values.size());
  s.SampleRate = rate;
}

// Two sines and a decay: something with partials and an envelope.
inline std::vector<float> TestTone(std::size_t length, double rate = 44100) {
  std::vector<float> v(length);
  for (std::size_t i = 0; i < length; ++i) {
    const double t = double(i) / rate;
    // 440 Hz at 0.3 and its third harmonic, 1320 Hz, at 0.1, both fading by exp(-2t), so the peak
    // stays below 0.4.
    v[i] = float((0.3 * std::sin(2 * 3.14159265358979 * 440 * t) + 0.1 * std::sin(2 * 3.14159265358979 * 1320 * t)) *
                 std::exp(-2 * t));
  }
  return v;
}

inline std::vector<float> Values(const TSample& s) {
  // Copies Length frames; a null Data gives an empty vector.
  return s.Data ? std::vector<float>(s.Data, s.Data + s.Length) : std::vector<float>{};
}

}  // namespace morvandelisk::wrstest
