// The 64-bit form run in-process (assembled by nasm into TRI64 images and
// loaded by the code host) against C++ twins, sample by sample.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "../engine/CodeTestSupport.h"
#include "OrvelTestSupport.h"
#include "engine/CodeData.h"
#include "engine/CodeModules.h"
#include "engine/HostFunctions.h"
#include "engine/MorvandeliskEngine.h"
#include "engine/Processor.h"
#include "support/TestSupport.h"

namespace {

using namespace orveltest;
using namespace morvandelisk;

std::string Case(const std::string& name) { return ReadFile(std::string(ORVEL_CASES_DIR "/") + name); }

// Distance in single-precision steps.
std::int64_t FloatUlps(float a, float b) {
  std::int32_t ia, ib;
  std::memcpy(&ia, &a, 4);
  std::memcpy(&ib, &b, 4);
  if (ia < 0) ia = INT32_MIN - ia;
  if (ib < 0) ib = INT32_MIN - ib;
  return std::llabs(std::int64_t{ia} - ib);
}

// A module of the 64-bit form linked into the song as the code host does.
struct TLinked {
  std::unique_ptr<TSongEngine> Song = codetest::MakeSong();
  TCodeData* Module = nullptr;
  std::string Text;
  TLinked(const std::string& source, bool instrument) {
    Text = Compile(source, TTargetForm::x86_64);
    if (Text.rfind("ERROR", 0) == 0) {
      ADD_FAILURE() << Text;
      return;
    }
    EXPECT_EQ(CheckX87Depth(Text), "");
    auto built = codetest::AssembleNasm(ToNasm(Text));
    if (!built) return;
    Module = codetest::MakeModule(instrument, built->Bytes());
    LinkCodeModule(Song.get(), Module);
    EXPECT_TRUE(CodeModuleLinked(Module));
  }
  ~TLinked() {
    if (Module) UnlinkCodeModule(Song.get(), Module);
  }
  std::uint8_t* Data(int instance) {
    return Module->InstanceMemory + instance * Module->InstanceStride + kCodeInstanceHeaderSize;
  }
};

TEST(CodeRun, SineOscillatorTwoInstances) {
  MORVANDELISK_REQUIRE_TOOL("nasm");
  TLinked code(Case("sine.orv"), true);
  ASSERT_TRUE(code.Module && CodeModuleLinked(code.Module));
  TPlaybackChannel* a = &code.Song->Channels[0];
  TPlaybackChannel* b = &code.Song->Channels[1];
  ScopedCodeFPUControl control;
  CallInstanceNoteOn(code.Module, a, 60, 64);
  CallInstanceNoteOn(code.Module, b, 60, 100);
  const float increments[2] = {440.0f / 44100.0f, 0.3337f};
  float phase[2] = {0, 0};
  const double gain[2] = {1.0, 100 / 64.0};
  std::int64_t worst = 0;
  for (int block = 0; block < 4; ++block) {
    for (int v = 0; v < 2; ++v) {
      float out[2 * 64];
      ASSERT_EQ(CallInstanceProcess(code.Module, v == 0 ? a : b, out, 64, increments[v]), 1);
      for (int i = 0; i < 64; ++i) {
        const auto value = static_cast<float>(std::sin(static_cast<double>(phase[v]) * (2 * M_PI)) * gain[v]);
        worst = std::max(worst, FloatUlps(out[2 * i], value));
        ASSERT_EQ(out[2 * i + 1], -out[2 * i]);
        phase[v] = static_cast<float>(std::fmod(static_cast<double>(phase[v]) + increments[v], 1.0));
      }
    }
  }
  EXPECT_LE(worst, 1);
  float stored;
  std::memcpy(&stored, code.Data(0), 4);
  EXPECT_EQ(stored, phase[0]);
  std::memcpy(&stored, code.Data(1), 4);
  EXPECT_EQ(stored, phase[1]);
}

TEST(CodeRun, EnvelopeWithBreakAndContinue) {
  MORVANDELISK_REQUIRE_TOOL("nasm");
  TLinked code(Case("envelope.orv"), true);
  ASSERT_TRUE(code.Module && CodeModuleLinked(code.Module));
  TPlaybackChannel* c = &code.Song->Channels[3];
  ScopedCodeFPUControl control;
  CallInstanceNoteOn(code.Module, c, 60, 64);
  float level = 0;
  int stage = 1, counter = 0;
  const float inc = 0.25f;
  auto twin = [&](float* out, int frames) {
    int written = 0;
    for (int i = 1; i <= frames; ++i) {
      if (stage == 1) {
        level = static_cast<float>(static_cast<double>(level) + 0.125);
        if (level >= 1.0f) {
          level = 1.0f;
          stage = 2;
        }
      } else if (stage == 2) {
        if (++counter > 5) continue;
        level = static_cast<float>(static_cast<double>(level) * 0.75 + 0.125);
      } else if (stage == 3) {
        level = static_cast<float>(static_cast<double>(level) * 0.5);
        if (level < 0.001f) {
          stage = 0;
          break;
        }
      }
      out[written++] = level;
      out[written++] = static_cast<float>(static_cast<double>(level) * inc);
    }
    return written;
  };
  for (int block = 0; block < 6; ++block) {
    if (block == 3) CallInstanceNoteOff(code.Module, c);
    if (block == 3) stage = 3;
    float got[64] = {}, want[64] = {};
    const std::int32_t r = CallInstanceProcess(code.Module, c, got, 16, inc);
    const int n = twin(want, 16);
    ASSERT_EQ(r, stage) << "block " << block;
    for (int i = 0; i < n; ++i) ASSERT_EQ(got[i], want[i]) << "block " << block << " sample " << i;
  }
  EXPECT_EQ(stage, 0);
}

TEST(CodeRun, FloatResults) {
  MORVANDELISK_REQUIRE_TOOL("nasm");
  auto p = TProgram::Build("function D(x as double) as double\ncode\nresult = x * 2\nend\n"
                           "function F(x as float) as float\ncode\nresult = x + 0.5\nend\n");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->CallFloat("D", {DoubleSlot(1.25)}), 2.5);
  EXPECT_EQ(p->CallFloat("F", {FloatSlot(1.25f)}), 1.75);
}

TEST(CodeRun, StructsArraysPointersMethodsRecursionHostCalls) {
  MORVANDELISK_REQUIRE_TOOL("nasm");
  auto p = TProgram::Build(Case("features.orv"));
  ASSERT_TRUE(p);
  EXPECT_EQ(static_cast<std::int32_t>(p->Call("FIB", {IntSlot(20)})), 6765);
  for (double k : {0.5, -3.25}) {
    double total = (1.5 + 2.25) * k - 3;
    for (int i = 0; i <= 3; ++i) total += (i + 2.25 * i) * 0.5 + (i - 2);
    EXPECT_EQ(p->CallFloat("STRUCTS", {DoubleSlot(k)}), total) << k;
  }
  {
    const int start = 77;
    std::uint8_t local[5];
    for (int i = 0; i < 5; ++i) local[i] = static_cast<std::uint8_t>(start + i * 100);
    std::int32_t s = 0;
    for (int i = 7; i >= 0; --i) s += (i + 1) * local[i % 5];
    EXPECT_EQ(static_cast<std::int32_t>(p->Call("ARRAYS", {IntSlot(start)})), s);
  }
  EXPECT_EQ(static_cast<std::int32_t>(p->Call("POINTERS", {IntSlot(10)})), 385 + 21);
  SetHostRandomState(0x1234567);
  const double hosts = p->CallFloat("HOSTS");
  SetHostRandomState(0x1234567);
  TCodeInstanceHeader header{p->Song.get(), &p->Song->Channels[0]};
  float r = 0;
  for (int i = 0; i < 4; ++i) r = static_cast<float>(static_cast<double>(r) + HostRandom(&header));
  EXPECT_EQ(hosts, static_cast<double>(static_cast<float>(static_cast<double>(r) + HostGetValue(&header, 3))));
}

}  // namespace
