// Scripted message boxes and file dialogs, a recording player and samples
// for the resynthesis dialog's tests.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <vector>

#include "app/core/Dialogs.h"
#include "app/resynthesis/logic/WrsDialogLogic.h"

namespace morvandelisk::wrstest {

struct ScriptedDialogs : TDialogs {
  std::deque<bool> Answers;
  std::deque<std::optional<QString>> OpenNames, SaveNames;
  QStringList Questions, Informations, Errors;

  bool Ask(const QString& text) override {
    Questions << text;
    if (Answers.empty()) {
      ADD_FAILURE() << "unexpected question: " << text.toStdString();
      return false;
    }
    const bool a = Answers.front();
    Answers.pop_front();
    return a;
  }
  void Inform(const QString& text) override { Informations << text; }
  void Error(const QString& text) override { Errors << text; }
  std::optional<QString> OpenFileName(const TFileDialogSpec&) override { return Next(OpenNames); }
  std::optional<QString> SaveFileName(const TFileDialogSpec&) override { return Next(SaveNames); }

 private:
  static std::optional<QString> Next(std::deque<std::optional<QString>>& names) {
    if (names.empty()) return std::nullopt;
    auto n = names.front();
    names.pop_front();
    return n;
  }
};

struct RecordingPlayer : TWRSSoundPlayer {
  std::vector<std::vector<std::uint8_t>> Played;
  void PlayImage(const std::vector<std::uint8_t>& image) override { Played.push_back(image); }
};

inline void FillSample(TSample& s, const std::vector<float>& values, std::int32_t rate) {
  ClearSample(s);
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
    v[i] = float((0.3 * std::sin(2 * 3.14159265358979 * 440 * t) + 0.1 * std::sin(2 * 3.14159265358979 * 1320 * t)) *
                 std::exp(-2 * t));
  }
  return v;
}

inline std::vector<float> Values(const TSample& s) {
  return s.Data ? std::vector<float>(s.Data, s.Data + s.Length) : std::vector<float>{};
}

}  // namespace morvandelisk::wrstest
