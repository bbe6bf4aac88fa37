// The 64-bit form run in-process (assembled by nasm into TRI64 images and
// loaded by the code host) against C++ twins, sample by sample.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>

#include "../engine/CodeTestSupport.h"
#include "OrvelTestSupport.h"
#include "engine/CodeData.h"
#include "engine/CodeModules.h"
#include "engine/DefaultCode.h"
#include "engine/HostFunctions.h"
#include "engine/MorvandeliskEngine.h"
#include "engine/Processor.h"
#include "platform/Thread.h"
#include "support/TestSupport.h"

// Faults in compiled code return to the call; AddressSanitizer must let
// the code host's handler see them.
extern "C" const char* __asan_default_options() { return "allow_user_segv_handler=1"; }

namespace {

using namespace orveltest;
using namespace morvandelisk;

// Reads a source from the test case folder named by ORVEL_CASES_DIR.
std::string Case(const std::string& name) { return ReadFile(std::string(ORVEL_CASES_DIR "/") + name); }

// Distance in single-precision steps.
std::int64_t FloatUlps(float a, float b) {
  std::int32_t ia, ib;
  std::memcpy(&ia, &a, 4);
  std::memcpy(&ib, &b, 4);
  // Negative floats map to INT32_MIN minus their bits, so the integers rise with the float values
  // and -0.0f and +0.0f both become 0; the smallest negative and positive denormals map to -1 and
  // 1, two steps apart.
  if (ia < 0) ia = INT32_MIN - ia;
  if (ib < 0) ib = INT32_MIN - ib;
  // The difference is taken in 64 bits because two mapped values can lie nearly 2^32 apart.
  return std::llabs(std::int64_t{ia} - ib);
}

// A module of the 64-bit form linked into the song as the code host does.
struct TLinked {
  // Song is built before the constructor body runs, so the module can be linked into it; Module
  // stays null when compilation or assembly fails, and each test asserts on it before use.
  codetest::TTestSong Song = codetest::MakeSong();
  TCodeData* Module = nullptr;
  std::string Text;
  TLinked(const std::string& source, bool instrument, bool authorsAssembler = false) {
    Text = Compile(source, TTargetForm::x86_64);
    // A result starting with ERROR is compile error text, not assembler.
    if (Text.rfind("ERROR", 0) == 0) {
      ADD_FAILURE() << Text;
      return;
    }
    // Assembler lines of the author hold x87 values across line markers.
    if (!authorsAssembler) {
      EXPECT_EQ(CheckX87Depth(Text), "");
    }
    // AssembleNasm yields nothing when nasm rejects the translated text, and Module then stays
    // null.
    auto built = codetest::AssembleNasm(ToNasm(Text));
    if (!built) return;
    Module = codetest::MakeModule(instrument, built->Bytes());
    LinkCodeModule(Song.get(), Module);
    EXPECT_TRUE(CodeModuleLinked(Module));
  }
  ~TLinked() {
    // Every entry the test called gave the engine its x87 stack back empty.
    EXPECT_EQ(X87RegistersInUse(), 0);
    // Only a module linked in the constructor is unlinked.
    if (Module) UnlinkCodeModule(Song.get(), Module);
  }
  std::uint8_t* Data(int instance) {
    // Each instance's own state starts after a kCodeInstanceHeaderSize-byte header, InstanceStride
    // bytes from the next; the tests read the state of Channels[N] through Data(N).
    return Module->InstanceMemory + instance * Module->InstanceStride + kCodeInstanceHeaderSize;
  }
};

// Two channels run the same module on separate state; each block of 64 frames is compared with a
// double sine of a float phase, scaled by velocity over 64, within one single-precision step.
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
  // Gain is velocity / 64: 1.0 for velocity 64 and 1.5625 for velocity 100.
  const double gain[2] = {1.0, 100 / 64.0};
  std::int64_t worst = 0;
  for (int block = 0; block < 4; ++block) {
    for (int v = 0; v < 2; ++v) {
      float out[2 * 64];
      ASSERT_EQ(CallInstanceProcess(code.Module, v == 0 ? a : b, out, 64, increments[v]), 1);
      for (int i = 0; i < 64; ++i) {
        const auto value = static_cast<float>(std::sin(static_cast<double>(phase[v]) * (2 * M_PI)) * gain[v]);
        worst = std::max(worst, FloatUlps(out[2 * i], value));
        // The right sample must be the exact negation of the left.
        ASSERT_EQ(out[2 * i + 1], -out[2 * i]);
        // The twin advances its phase in double and rounds back to float each sample, so after the
        // last block phase[v] must equal the float the code stored.
        phase[v] = static_cast<float>(std::fmod(static_cast<double>(phase[v]) + increments[v], 1.0));
      }
    }
  }
  EXPECT_LE(worst, 1);
  float stored;
  // The phase is kept in the first four bytes of each instance's state.
  std::memcpy(&stored, code.Data(0), 4);
  EXPECT_EQ(stored, phase[0]);
  std::memcpy(&stored, code.Data(1), 4);
  EXPECT_EQ(stored, phase[1]);
}

// Double state computed by the x87 at 53-bit precision: the same samples as
// C++ doubles.
TEST(CodeRun, StateVariableFilter) {
  MORVANDELISK_REQUIRE_TOOL("nasm");
  TLinked code(Case("filter.orv"), true);
  ASSERT_TRUE(code.Module && CodeModuleLinked(code.Module));
  TPlaybackChannel* c = &code.Song->Channels[5];
  ScopedCodeFPUControl control;
  CallInstanceNoteOn(code.Module, c, 48, 90);
  double low, band, f, q;
  // The coefficients are read from the state at byte offsets 20 and 28 after note-on; for note 48
  // the frequency term is 200 + 480 = 680, and velocity 90 gives q = 1 / (0.5 + 1.40625), about
  // 0.5246.
  std::memcpy(&f, code.Data(5) + 20, 8);
  std::memcpy(&q, code.Data(5) + 28, 8);
  EXPECT_NEAR(f, 2.0 * std::sin(M_PI * (200.0 + 48 * 10.0) / 44100.0), 1e-15);
  EXPECT_EQ(q, 1.0 / (0.5 + 90 / 64.0));
  // The twin is a state variable filter: low is integrated from band, high is the input minus low
  // minus q times band, and band is integrated from high, in that order; the input is the sawtooth
  // 2·phase − 1.
  low = band = 0;
  float phase = 0;
  const float inc = 0.0123f;
  for (int block = 0; block < 3; ++block) {
    float out[2 * 100];
    CallInstanceProcess(code.Module, c, out, 100, inc);
    for (int i = 0; i < 100; ++i) {
      const double input = static_cast<double>(phase) * 2.0 - 1.0;
      low = low + f * band;
      const double high = input - low - q * band;
      band = f * high + band;
      // Equality is exact because both sides round the same double to float; left carries low,
      // right carries high.
      ASSERT_EQ(out[2 * i], static_cast<float>(low)) << block << " " << i;
      ASSERT_EQ(out[2 * i + 1], static_cast<float>(high)) << block << " " << i;
      phase = static_cast<float>(std::fmod(static_cast<double>(phase) + inc, 1.0));
    }
  }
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
  // The twin mirrors the instance: stage 1 rises by 0.125 per sample to 1.0, stage 2 decays toward
  // 0.5 for five samples and then writes nothing, stage 3 halves until below 0.001 and ends the
  // block, and stage 0 holds the level; it returns how many floats it wrote.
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
        // continue skips the write, so from the sixth stage-2 sample on the block output is
        // shorter than the frame count.
        if (++counter > 5) continue;
        level = static_cast<float>(static_cast<double>(level) * 0.75 + 0.125);
      } else if (stage == 3) {
        level = static_cast<float>(static_cast<double>(level) * 0.5);
        if (level < 0.001f) {
          stage = 0;
          // break ends the block at the sample that falls below 0.001, and that sample is not
          // written.
          break;
        }
      }
      out[written++] = level;
      out[written++] = static_cast<float>(static_cast<double>(level) * inc);
    }
    return written;
  };
  // Traced: block 0 writes 8 attack samples reaching 1.0 and 5 decay samples ending at
  // 0.61865234375, then skips 3; blocks 1 and 2 write nothing and return 2; block 3 writes 9
  // halvings down to about 0.00121 and stops at the tenth with stage 0; blocks 4 and 5 write the
  // held level 16 times.
  for (int block = 0; block < 6; ++block) {
    // Note-off and the twin's switch to stage 3 happen together, before block 3 is processed.
    if (block == 3) CallInstanceNoteOff(code.Module, c);
    if (block == 3) stage = 3;
    // Buffers hold 64 floats, more than the 32 of 16 stereo frames, and start zeroed so tails past
    // n are never compared with garbage.
    float got[64] = {}, want[64] = {};
    const std::int32_t r = CallInstanceProcess(code.Module, c, got, 16, inc);
    const int n = twin(want, 16);
    // The code's return value must equal the twin's stage after the block.
    ASSERT_EQ(r, stage) << "block " << block;
    for (int i = 0; i < n; ++i) ASSERT_EQ(got[i], want[i]) << "block " << block << " sample " << i;
  }
  EXPECT_EQ(stage, 0);
}

// The global code mixes the 32 channel buffers and scales the sum with an
// assembler helper.
TEST(CodeRun, GlobalProcessMixesThirtyTwoChannels) {
  MORVANDELISK_REQUIRE_TOOL("nasm");
  // Built without instrument entry points and marked as containing author's assembler, so the x87
  // depth check on the text is skipped.
  TLinked code(Case("global.orv"), false, true);
  ASSERT_TRUE(code.Module && CodeModuleLinked(code.Module));
  constexpr int kFrames = 37;
  std::vector<std::vector<float>> channels(32, std::vector<float>(2 * kFrames));
  float* buffers[32];
  for (int c = 0; c < 32; ++c) {
    // Values are multiples of 1/8 between -11/8 and 11/8, so every partial sum is exact in float
    // and the expected mix does not depend on summation order.
    for (int i = 0; i < 2 * kFrames; ++i) channels[c][i] = static_cast<float>((c * 31 + i * 7) % 23 - 11) / 8.0f;
    // A muted channel has no buffer.
    buffers[c] = c % 5 == 3 ? nullptr : channels[c].data();
  }
  // The output starts at 0.25, and the expected result is that starting value plus every unmuted
  // channel, halved.
  std::vector<float> output(2 * kFrames, 0.25f), want(output);
  for (int c = 0; c < 32; ++c) {
    if (!buffers[c]) continue;
    for (int i = 0; i < 2 * kFrames; ++i) want[i] += buffers[c][i];
  }
  for (float& v : want) v *= 0.5f;
  ScopedCodeFPUControl control;
  ASSERT_TRUE(CallProcess(code.Module, code.Song.get(), output.data(), buffers, kFrames));
  EXPECT_EQ(output, want);
}

// The texts a new song starts with, behind the shared code as the system
// joins them, compile to the 64-bit form and run in the code host.
std::string WithSharedCode(const char* module) {
  // The shared code goes between sharedcodebegin and sharedcodeend lines with CRLF endings, ahead
  // of the module text.
  return std::string("sharedcodebegin\r\n") + kDefaultSharedCode + "sharedcodeend\r\n" + module;
}

TEST(CodeRun, DefaultInstrumentCode) {
  MORVANDELISK_REQUIRE_TOOL("nasm");
  TLinked code(WithSharedCode(kDefaultInstrumentCode), true);
  ASSERT_TRUE(code.Module && CodeModuleLinked(code.Module));
  TPlaybackChannel* c = &code.Song->Channels[2];
  ScopedCodeFPUControl control;
  CallInstanceNoteOn(code.Module, c, 60, 127);
  const float inc = 0.01f;
  float phase = 0, amp = 1;
  // State 2 while the note is held, 1 during release and 0 once the amplitude falls below 0.0001;
  // the twin tracks it per sample, and each block's return value must match.
  int state = 2;
  // coef is exp(-1/4410), the per-sample factor of a 100 ms time constant at 44100 Hz.
  const auto coef = static_cast<float>(std::exp(-(1.0 / (44100 * (100.0 / 1000.0)))));
  int blocks = 0;
  // The 1000-block cap stops the loop if the release never ends.
  for (; blocks < 1000 && state != 0; ++blocks) {
    if (blocks == 2) {
      CallInstanceNoteOff(code.Module, c);
      state = 1;
    }
    float out[2 * 64];
    const std::int32_t r = CallInstanceProcess(code.Module, c, out, 64, inc);
    for (int i = 0; i < 64; ++i) {
      // The release first, then the value of the sample.
      if (state == 1) {
        amp = static_cast<float>(static_cast<double>(amp) * coef);
        if (amp < 0.0001f) state = 0;
      }
      // The output is the sawtooth phase − 0.5 times the amplitude, within 1e-5 of the twin and
      // the same on both sides.
      const auto value = static_cast<float>((static_cast<double>(phase) - 0.5) * amp);
      ASSERT_NEAR(out[2 * i], value, 1e-5) << blocks << " " << i;
      ASSERT_EQ(out[2 * i + 1], out[2 * i]);
      phase = static_cast<float>(std::fmod(static_cast<double>(phase) + inc, 1.0));
    }
    ASSERT_EQ(r, state) << blocks;
  }
  // A 100 ms time constant at 44100 Hz falls below -80 dB after about
  // 40,600 samples (635 blocks of 64).
  EXPECT_GT(blocks, 620);
  EXPECT_LT(blocks, 650);
}

TEST(CodeRun, DefaultGlobalCode) {
  MORVANDELISK_REQUIRE_TOOL("nasm");
  TLinked code(WithSharedCode(kDefaultGlobalCode), false);
  ASSERT_TRUE(code.Module && CodeModuleLinked(code.Module));
  constexpr int kFrames = 16;
  std::vector<float> a(2 * kFrames, 0.5f), b(2 * kFrames, -0.125f), output(2 * kFrames, 1.0f);
  float* buffers[32] = {};
  buffers[0] = a.data();
  buffers[31] = b.data();
  ScopedCodeFPUControl control;
  ASSERT_TRUE(CallProcess(code.Module, code.Song.get(), output.data(), buffers, kFrames));
  // Each output sample is its starting 1.0 plus 0.5 from channel 0 and -0.125 from channel 31, all
  // other buffers being null.
  for (float v : output) EXPECT_EQ(v, 1.375f);
}

TEST(CodeRun, FloatResults) {
  MORVANDELISK_REQUIRE_TOOL("nasm");
  auto p = TProgram::Build(
      "function D(x as double) as double\ncode\nresult = x * 2\nend\n"
      "function F(x as float) as float\ncode\nresult = x + 0.5\nend\n");
  ASSERT_TRUE(p);
  // CallFloat returns a double whether the function's result type is double or float.
  EXPECT_EQ(p->CallFloat("D", {DoubleSlot(1.25)}), 2.5);
  EXPECT_EQ(p->CallFloat("F", {FloatSlot(1.25f)}), 1.75);
}

TEST(CodeRun, StructsArraysPointersMethodsRecursionHostCalls) {
  MORVANDELISK_REQUIRE_TOOL("nasm");
  auto p = TProgram::Build(Case("features.orv"));
  ASSERT_TRUE(p);
  // FIB(20) must give the twentieth Fibonacci number, 6765.
  EXPECT_EQ(static_cast<std::int32_t>(p->Call("FIB", {IntSlot(20)})), 6765);
  for (double k : {0.5, -3.25}) {
    double total = (1.5 + 2.25) * k - 3;
    for (int i = 0; i <= 3; ++i) total += (i + 2.25 * i) * 0.5 + (i - 2);
    EXPECT_EQ(p->CallFloat("STRUCTS", {DoubleSlot(k)}), total) << k;
  }
  {
    const int start = 77;
    std::uint8_t local[5];
    // start + i·100 is truncated to a byte, giving 77, 177, 21, 121 and 221; the twin then sums (i
    // + 1)·local[i mod 5] for i from 7 down to 0.
    for (int i = 0; i < 5; ++i) local[i] = static_cast<std::uint8_t>(start + i * 100);
    std::int32_t s = 0;
    for (int i = 7; i >= 0; --i) s += (i + 1) * local[i % 5];
    EXPECT_EQ(static_cast<std::int32_t>(p->Call("ARRAYS", {IntSlot(start)})), s);
  }
  EXPECT_EQ(static_cast<std::int32_t>(p->Call("POINTERS", {IntSlot(10)})), 385 + 21);
  // The random state gets the same seed before the code runs and before the twin, so HostRandom
  // yields the same four values; the twin accumulates them in float, adds HostGetValue(…, 3) and
  // rounds to float once more.
  SetHostRandomState(0x1234567);
  const double hosts = p->CallFloat("HOSTS");
  SetHostRandomState(0x1234567);
  // The header points the host calls at the song and channel 0.
  TCodeInstanceHeader header{p->Song.get(), &p->Song->Channels[0]};
  float r = 0;
  for (int i = 0; i < 4; ++i) r = static_cast<float>(static_cast<double>(r) + HostRandom(&header));
  EXPECT_EQ(hosts, static_cast<double>(static_cast<float>(static_cast<double>(r) + HostGetValue(&header, 3))));
}

// Right-nested chains hold one more x87 register per level; exp and **
// need three of their own. Every depth gives the value C++ computes, with
// nothing left on the x87 stack.
TEST(CodeRun, DeepExpressionsStayWithinTheX87Stack) {
  MORVANDELISK_REQUIRE_TOOL("nasm");
  struct Op {
    const char* Text;
    double (*Value)(double y, double z);
  } ops[] = {
      {"exp(y)", [](double y, double) { return std::exp(y); }},
      {"y ** z", [](double y, double z) { return std::pow(y, z); }},
      {"arctan2(y, z * y)", [](double y, double z) { return std::atan2(z * y, y); }},
      {"Twice(y) + exp(z)", [](double y, double z) { return 2 * y + std::exp(z); }},
      {"y % (z * 0.25)", [](double y, double z) { return std::fmod(y, z * 0.25); }},
  };
  // Twice is a user function, so the fourth operation puts a call inside the chain.
  std::string source = "function Twice(v as double) as double\ncode\nresult = v * 2\nend\n";
  int n = 0;
  for (const Op& op : ops) {
    std::string e = op.Text;
    for (int depth = 0; depth < 9; ++depth, ++n) {
      // Each depth wraps the previous text once more, so the first function holds one level and
      // the ninth holds nine around the operation; five operations give functions E0 to E44.
      e = "y + (z * (" + e + "))";
      source += "function E" + std::to_string(n) + "(y z as double) as double\ncode\nresult = " + e + "\nend\n";
    }
  }
  auto p = TProgram::Build(source);
  ASSERT_TRUE(p);
  n = 0;
  const double y = 1.375, z = 0.625;
  for (const Op& op : ops) {
    // arctan2(y, z * y) is checked against atan2(z * y, y), so its first operand is the x
    // coordinate.
    double want = op.Value(y, z);
    for (int depth = 0; depth < 9; ++depth, ++n) {
      // The twin nests the same way, want = y + z·want per level, starting from the operation's
      // own value.
      want = y + z * want;
      const double got = p->CallFloat("E" + std::to_string(n), {DoubleSlot(y), DoubleSlot(z)});
      // The relative tolerance of 1e-13 allows for the x87's own transcendental results.
      EXPECT_NEAR(got, want, std::abs(want) * 1e-13) << op.Text << " at depth " << depth;
    }
  }
}

TEST(CodeRun, IntegerAndConversionEdges) {
  MORVANDELISK_REQUIRE_TOOL("nasm");
  auto p = TProgram::Build(Case("edges.orv"));
  ASSERT_TRUE(p);
  auto i32 = [&](const char* f, std::vector<std::uint64_t> args) {
    return static_cast<std::int32_t>(p->Call(f, args));
  };
  auto u32 = [](std::uint32_t v) { return std::uint64_t{v}; };
  // Division truncates toward zero: -7 / 2 is -3, and the remainder takes the dividend's sign, -1.
  EXPECT_EQ(i32("DIV", {IntSlot(-7), IntSlot(2)}), -3);
  EXPECT_EQ(i32("REMAINDER", {IntSlot(-7), IntSlot(2)}), -1);
  // 4000000000 exceeds INT32_MAX, so these need unsigned division.
  EXPECT_EQ(static_cast<std::uint32_t>(p->Call("UDIV", {u32(4000000000u), u32(3)})), 1333333333u);
  EXPECT_EQ(static_cast<std::uint32_t>(p->Call("UREMAINDER", {u32(4000000000u), u32(7)})), 4000000000u % 7);
  EXPECT_EQ(i32("MAGNITUDE", {IntSlot(-5)}), 5);
  // The magnitude of INT32_MIN wraps back to INT32_MIN.
  EXPECT_EQ(i32("MAGNITUDE", {IntSlot(INT32_MIN)}), INT32_MIN);
  // An unsigned value is not negated.
  EXPECT_EQ(static_cast<std::uint32_t>(p->Call("UMAGNITUDE", {u32(3000000000u)})), 3000000000u);
  // 300 must come back as 44, which is 300 − 256.
  EXPECT_EQ(i32("WRAP", {IntSlot(300)}), 44);
  for (std::int32_t a : {-123456789, 987654321, -1}) {
    for (std::int32_t n : {0, 1, 7, 31}) {
      // The expected value XORs an arithmetic right shift, a logical right shift and a left shift
      // by the same count; for a = -1 and n = 31 that is -1 ^ 1 ^ INT32_MIN = 2147483646.
      const std::int32_t want = (a >> n) ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(a) >> n) ^
                                static_cast<std::int32_t>(static_cast<std::uint32_t>(a) << n);
      EXPECT_EQ(i32("SHIFTS", {IntSlot(a), IntSlot(n)}), want) << a << " " << n;
    }
  }
  // The product wraps modulo 2^32; the twin multiplies unsigned to get the wrapped value without
  // signed overflow.
  EXPECT_EQ(i32("PRODUCT", {IntSlot(123456789), IntSlot(1000)}),
            static_cast<std::int32_t>(static_cast<std::uint32_t>(123456789) * 1000u));
  // A longword of 2^31 or more stays positive.
  EXPECT_EQ(p->CallFloat("TODOUBLE", {u32(3000000000u)}), 3000000000.0);
  EXPECT_EQ(p->CallFloat("TODOUBLE", {u32(4294967295u)}), 4294967295.0);
  // A float condition is its truncation: 0.75 is false, 2^32 true.
  EXPECT_EQ(i32("TRUTHY", {DoubleSlot(0.75)}), 0);
  EXPECT_EQ(i32("TRUTHY", {DoubleSlot(-1.5)}), 1);
  EXPECT_EQ(i32("TRUTHY", {DoubleSlot(4294967296.0)}), 1);
  struct R {
    double Value;
    std::int32_t Trunc, Round, Ceil, Floor;
  } rounding[] = {{2.5, 2, 2, 3, 2}, {3.5, 3, 4, 4, 3}, {-1.5, -1, -2, -1, -2}, {-0.25, 0, 0, 0, -1}};
  for (const R& r : rounding) {
    EXPECT_EQ(i32("ROUNDED", {DoubleSlot(r.Value), IntSlot(0)}), r.Trunc) << r.Value;
    EXPECT_EQ(i32("ROUNDED", {DoubleSlot(r.Value), IntSlot(1)}), r.Round) << r.Value;
    EXPECT_EQ(i32("ROUNDED", {DoubleSlot(r.Value), IntSlot(2)}), r.Ceil) << r.Value;
    EXPECT_EQ(i32("ROUNDED", {DoubleSlot(r.Value), IntSlot(3)}), r.Floor) << r.Value;
  }
  // The fraction keeps the sign of its argument: -1.25 gives -0.25.
  EXPECT_EQ(p->CallFloat("FRACTION", {DoubleSlot(-1.25)}), -0.25);
  for (const char* f : {"ANGLE", "ANGLESPILLED"}) {
    // Both functions must give π/2 for (0, 1), 0 for (1, 0) and π for (-1, 0), matching atan2 of
    // the second argument over the first.
    EXPECT_EQ(p->CallFloat(f, {DoubleSlot(0), DoubleSlot(1)}), M_PI / 2) << f;
    EXPECT_EQ(p->CallFloat(f, {DoubleSlot(1), DoubleSlot(0)}), 0.0) << f;
    EXPECT_EQ(p->CallFloat(f, {DoubleSlot(-1), DoubleSlot(0)}), M_PI) << f;
  }
  // The x87 computes transcendentals its own way: within a few units of
  // the last place.
  const double a = 1.3;
  const double t = std::sqrt(a) + std::sin(a) * std::cos(a) - std::tan(a) / 4 + std::log(a) + std::exp(a * 0.5) +
                   std::atan(a) + a * a + a + std::pow(a, 1.5);
  const double want = t + 2 * (a - std::trunc(a)) + std::fmod(a, 0.75);
  EXPECT_NEAR(p->CallFloat("INTRINSICS", {DoubleSlot(a)}), want, 1e-14 * std::abs(want));
}

// Run-time faults stay the code host's: the call comes back and reports.
TEST(CodeRun, RunTimeFaultsReturnToTheCall) {
  MORVANDELISK_REQUIRE_TOOL("nasm");
  auto p = TProgram::Build(Case("edges.orv"));
  ASSERT_TRUE(p);
  std::uint64_t result = 0;
  // Call with a result reference returns false when the call does not complete, and true with the
  // value in result otherwise.
  EXPECT_FALSE(p->Call("BOOM", {IntSlot(0)}, result));
  EXPECT_TRUE(p->Call("BOOM", {IntSlot(4)}, result));
  // Only the low 32 bits of the returned slot are compared.
  EXPECT_EQ(result & 0xFFFFFFFF, 25u);
  // WILD gets the raw slot value 16 rather than an IntSlot.
  EXPECT_FALSE(p->Call("WILD", {16}, result));
  EXPECT_FALSE(p->Call("RUNAWAY", {IntSlot(0)}, result));
  // After three failed calls the program still runs NOP normally.
  EXPECT_EQ(static_cast<std::int32_t>(p->Call("NOP", {IntSlot(9)})), 9);
}

// Locals larger than a page are reached page by page from the top, so a
// frame too large for what is left of the code's own stack (8 MiB) faults
// at its guard and the call returns, whatever lies below, on a thread of
// the engine's as on any other. The 32-bit form keeps its one subtraction.
TEST(CodeRun, LargeFramesFaultAtTheEndOfTheStack) {
  MORVANDELISK_REQUIRE_TOOL("nasm");
  // 2,200,000 longints take 8,800,000 bytes, more than the 8 MiB stack of 8,388,608 bytes; Deep
  // recurses with no base case, adding 80,000 bytes per level.
  const std::string source =
      "function Big(n as longint) as longint\n"
      "variable buffer as array[2200000] of longint\n"
      "         i as longint\n"
      "code\n"
      "  for i = 0 to n do\n"
      "    buffer[i] = i\n"
      "  end\n"
      "  result = n\n"
      "end\n"
      "function Deep(n as longint) as longint\n"
      "variable buffer as array[20000] of longint\n"
      "code\n"
      "  buffer[0] = 1\n"
      "  result = Deep(n + 1) + buffer[0]\n"
      "end\n"
      "function Small(n as longint) as longint\n"
      "variable buffer as array[1000] of longint\n"
      "code\n"
      "  buffer[999] = n\n"
      "  result = buffer[999]\n"
      "end\n";
  const std::string text32 = Compile(source, TTargetForm::x86_32);
  // The 32-bit form lowers the stack pointer by the whole frame, 8,800,000 plus 12 further bytes,
  // in one instruction and has no FUNCTIONFRAME$ probe.
  EXPECT_NE(text32.find("sub esp,8800012\n"), std::string::npos) << text32;
  EXPECT_EQ(text32.find("FUNCTIONFRAME$"), std::string::npos) << text32;
  auto p = TProgram::Build(source);
  ASSERT_TRUE(p);
  // The 64-bit form steps down one 4096-byte page at a time and touches each, so the guard page is
  // reached before anything below it.
  EXPECT_NE(p->Text.find("FUNCTIONFRAME$BIG:\nsub rsp,4096\ntest byte ptr [rsp],0\n"), std::string::npos) << p->Text;
  // Small's 4000-byte buffer fits in one page and gets no probe.
  EXPECT_EQ(p->Text.find("FUNCTIONFRAME$SMALL"), std::string::npos) << "a frame within a page: one subtraction";
  platform::Thread worker;
  ASSERT_TRUE(worker.Start([&] {
    std::uint64_t result = 0;
    EXPECT_FALSE(p->Call("BIG", {IntSlot(4095)}, result)) << "8.8 MB of locals on an 8 MiB stack";
    EXPECT_FALSE(p->Call("DEEP", {IntSlot(0)}, result)) << "80 KB of locals at every level";
    // After both faults the same thread can still make a normal call.
    EXPECT_EQ(static_cast<std::int32_t>(p->Call("SMALL", {IntSlot(7)})), 7);
  }));
  worker.Join();
}

// ---- folder against generated code ----

// Random typed expressions, once over constants (which the folder
// evaluates) and once over parameters holding the same values (which the
// generated code computes).
// A float literal needs a point before its suffix.
void AppendFloatSuffix(char* text) {
  // "3" becomes "3.0f" and "-2.5" becomes "-2.5f"; a text that already has a point or an exponent
  // only gets the suffix.
  if (!std::strpbrk(text, ".e")) std::strcat(text, ".0");
  std::strcat(text, "f");
}

// Builds one random expression as two texts in lockstep: Folded spells every leaf as a literal,
// while Variable names a new parameter p0, p1, … for it and records its declaration and an
// argument slot with the same value. Shift counts stay literal in both texts.
class TExpressionPair {
 public:
  explicit TExpressionPair(std::uint32_t seed) : Rng(seed) {}
  struct TParameter {
    std::string Declaration;
    std::uint64_t Slot;
  };
  // Parameters are in the order Variable names them, which is the order the call must pass their
  // slots.
  std::vector<TParameter> Parameters;
  std::string Folded, Variable;

  void Integer(int depth) { Emit(IntegerExpression(depth)); }
  void Float(int depth) { Emit(FloatExpression(depth, true)); }

 private:
  std::mt19937 Rng;
  using TPair = std::pair<std::string, std::string>;
  void Emit(const TPair& p) {
    Folded = p.first;
    Variable = p.second;
  }
  // Returns a value in [0, n).
  int Pick(int n) { return static_cast<int>(Rng() % static_cast<std::uint32_t>(n)); }
  std::string Parameter(const std::string& type, std::uint64_t slot) {
    const std::string name = "p" + std::to_string(Parameters.size());
    Parameters.push_back({name + " as " + type, slot});
    return name;
  }
  TPair IntegerLeaf() {
    static const std::int32_t kEdges[] = {2147483647, -2147483647, 65535, 123456789, 0, 1, -1, 31};
    // One leaf in four is an edge value, otherwise a value from -1000 to 1000; negative ones are
    // parenthesized so they can follow any operator.
    const std::int32_t v = Pick(4) == 0 ? kEdges[Pick(8)] : Pick(2001) - 1000;
    const std::string text = v < 0 ? "(" + std::to_string(v) + ")" : std::to_string(v);
    return {text, Parameter("longint", IntSlot(v))};
  }
  TPair FloatLeaf() {
    if (Pick(2) == 0) {
      // Multiples of 1/16 between -62.4375 and 62.4375 are exact in float, and %.9g prints enough
      // digits for any float to read back unchanged.
      const float v = static_cast<float>(Pick(1999) - 999) / 16.0f;
      char text[64];
      std::snprintf(text, sizeof text, "%.9g", static_cast<double>(v));
      AppendFloatSuffix(text);
      return {v < 0 ? std::string("(") + text + ")" : text, Parameter("float", FloatSlot(v))};
    }
    // A double leaf is one time in eight a tenth from -1.0 to 1.0, otherwise a multiple of 1/1024
    // within ±97.65625; %.17g reproduces any double.
    const double v = Pick(8) == 0 ? 0.1 * (Pick(21) - 10) : (Pick(200001) - 100000) / 1024.0;
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", v);
    return {v < 0 ? std::string("(") + text + ")" : text, Parameter("double", DoubleSlot(v))};
  }
  static TPair Wrap(const char* before, const TPair& a, const char* between, const TPair& b, const char* after) {
    return {before + a.first + between + b.first + after, before + a.second + between + b.second + after};
  }
  static TPair Unary(const std::string& f, const TPair& a) {
    return {f + "(" + a.first + ")", f + "(" + a.second + ")"};
  }
  TPair IntegerExpression(int depth) {
    // Depth 0 always makes a leaf and any level becomes one with chance one in five, so depth 4 is
    // only an upper bound.
    if (depth == 0 || Pick(5) == 0) return IntegerLeaf();
    switch (Pick(12)) {
      case 0: return Wrap("(", IntegerExpression(depth - 1), " + ", IntegerExpression(depth - 1), ")");
      case 1: return Wrap("(", IntegerExpression(depth - 1), " - ", IntegerExpression(depth - 1), ")");
      case 2: return Wrap("(", IntegerExpression(depth - 1), " * ", IntegerExpression(depth - 1), ")");
      case 3: return Wrap("(", IntegerExpression(depth - 1), " and ", IntegerExpression(depth - 1), ")");
      case 4: return Wrap("(", IntegerExpression(depth - 1), " xor ", IntegerExpression(depth - 1), ")");
      case 5: {
        const std::string count = std::to_string(Pick(32));
        // shl one time in three, otherwise sar or shr equally often, with a count from 0 to 31.
        const char* op = Pick(3) == 0 ? " shl " : Pick(2) ? " sar " : " shr ";
        auto a = IntegerExpression(depth - 1);
        return {"(" + a.first + op + count + ")", "(" + a.second + op + count + ")"};
      }
      case 6:
      case 7: {
        // Divisors are 1 to 100, never zero; in Variable the divisor is a parameter, so only the
        // folder sees it as a constant.
        const std::int32_t d = Pick(100) + 1;
        auto a = IntegerExpression(depth - 1);
        const char* op = Pick(2) ? " / " : " % ";
        return {"(" + a.first + op + std::to_string(d) + ")",
                "(" + a.second + op + Parameter("longint", IntSlot(d)) + ")"};
      }
      case 8: return Unary("abs", IntegerExpression(depth - 1));
      case 9: return Unary("-", IntegerExpression(depth - 1));
      case 10: return Unary("sqr", IntegerExpression(depth - 1));
      // Case 11 only: trunc or round of a float expression built without the transcendental cases.
      default: return Unary(Pick(2) ? "trunc" : "round", FloatExpression(depth - 1, false));
    }
  }
  TPair FloatExpression(int depth, bool top) {
    if (depth == 0 || Pick(5) == 0) return FloatLeaf();
    // Only the top level draws from all 12 cases; below it Pick(9) keeps to cases 0 to 8, so sin,
    // cos and arctan appear only as the outermost operation.
    switch (Pick(top ? 12 : 9)) {
      case 0: return Wrap("(", FloatExpression(depth - 1, false), " + ", FloatExpression(depth - 1, false), ")");
      case 1: return Wrap("(", FloatExpression(depth - 1, false), " - ", FloatExpression(depth - 1, false), ")");
      case 2: return Wrap("(", FloatExpression(depth - 1, false), " * ", FloatExpression(depth - 1, false), ")");
      case 3: {
        const double d = (Pick(999) + 1) / 8.0;
        char text[32];
        std::snprintf(text, sizeof text, "%.17g", d);
        auto a = FloatExpression(depth - 1, false);
        return {"(" + a.first + " / " + text + ")", "(" + a.second + " / " + Parameter("double", DoubleSlot(d)) + ")"};
      }
      // Adds an integer expression to a float one, mixing the two kinds.
      case 4: return Wrap("(", FloatExpression(depth - 1, false), " + ", IntegerExpression(depth - 1), ")");
      // abs before sqrt keeps the argument non-negative.
      case 5: return Unary("sqrt", Unary("abs", FloatExpression(depth - 1, false)));
      case 6: return Unary("-", FloatExpression(depth - 1, false));
      case 7: return Unary("frac", FloatExpression(depth - 1, false));
      case 8: return Unary("sqr", FloatExpression(depth - 1, false));
      // Results with the x87's full 64-bit mantissa: only where they are
      // stored at once (the folder keeps a double).
      case 9: return Unary("sin", FloatExpression(depth - 1, false));
      case 10: return Unary("cos", FloatExpression(depth - 1, false));
      default: return Unary("arctan", FloatLeafOfType("float"));
    }
  }
  // arctan folds from a single operand: a float keeps both sides equal.
  TPair FloatLeafOfType(const char*) {
    const float v = static_cast<float>(Pick(1999) - 999) / 16.0f;
    char text[64];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(v));
    AppendFloatSuffix(text);
    return {v < 0 ? std::string("(") + text + ")" : text, Parameter("float", FloatSlot(v))};
  }
};

TEST(CodeRun, FolderAgreesWithGeneratedCode) {
  MORVANDELISK_REQUIRE_TOOL("nasm");
  for (int kind = 0; kind < 2; ++kind) {
    std::string source;
    std::vector<TExpressionPair> pairs;
    for (int i = 0; i < 60; ++i) {
      // Seeds 0 to 59 for integers and 1000 to 1059 for floats make every run the same.
      TExpressionPair e(static_cast<std::uint32_t>(1000 * kind + i));
      if (kind == 0)
        e.Integer(4);
      else
        e.Float(4);
      std::string parameters;
      for (const auto& p : e.Parameters) parameters += (parameters.empty() ? "" : ", ") + p.Declaration;
      const char* type = kind == 0 ? "longint" : "double";
      // C<i> has no parameters and returns the literal form; V<i> takes the recorded parameters
      // and returns the parameter form.
      source += "function C" + std::to_string(i) + " as " + type + "\ncode\nresult = " + e.Folded + "\nend\n";
      source += "function V" + std::to_string(i) + "(" + parameters + ") as " + type +
                "\ncode\nresult = " + e.Variable + "\nend\n";
      pairs.push_back(std::move(e));
    }
    auto p = TProgram::Build(source);
    // If the source does not build, every line is reported with its number to show which
    // expression was rejected.
    if (!p) {
      std::istringstream lines(source);
      std::string line;
      for (int n = 1; std::getline(lines, line); ++n) ADD_FAILURE() << n << ": " << line;
    }
    ASSERT_TRUE(p);
    for (int i = 0; i < 60; ++i) {
      std::vector<std::uint64_t> args;
      for (const auto& a : pairs[i].Parameters) args.push_back(a.Slot);
      const std::string n = std::to_string(i);
      if (kind == 0) {
        // Integer results must match exactly.
        EXPECT_EQ(static_cast<std::int32_t>(p->Call("C" + n)), static_cast<std::int32_t>(p->Call("V" + n, args)))
            << pairs[i].Folded;
      } else {
        const double folded = p->CallFloat("C" + n), computed = p->CallFloat("V" + n, args);
        // Float results must be equal, or both NaN, since NaN never compares equal to itself.
        EXPECT_TRUE(folded == computed || (std::isnan(folded) && std::isnan(computed)))
            << pairs[i].Folded << ": " << folded << " vs " << computed;
      }
    }
  }
}

}  // namespace
