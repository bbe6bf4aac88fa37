// Every host function called from x86-64 code through its stub, as compiled
// code calls it: 8-byte argument slots, RSI at the instance data, float
// results in ST0.
#include "engine/HostFunctions.h"

#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "CodeTestSupport.h"
#include "engine/CodeImage.h"
#include "engine/CodeModules.h"
#include "engine/MorvandeliskEngine.h"
#include "platform/Thread.h"
#include "support/TestSupport.h"

extern "C" const char* __asan_default_options() { return "allow_user_segv_handler=1"; }

using namespace morvandelisk;

namespace {

const char kForwarders[] = R"(
CODE$T$GETSAMPLERATE:            forward 0, HOSTGETSAMPLERATE
CODE$T$GETVALUE:                 forward 1, HOSTGETVALUE
CODE$T$SETVALUE:                 forward 2, HOSTSETVALUE
CODE$T$GETCHANNELVALUE:          forward 2, HOSTGETCHANNELVALUE
CODE$T$SETCHANNELVALUE:          forward 3, HOSTSETCHANNELVALUE
CODE$T$KILLDENORMAL:             forward 1, HOSTKILLDENORMAL
CODE$T$DENORMALKILL:             forwardfloat 1, HOSTDENORMALKILL
CODE$T$RANDOM:                   forwardfloat 0, HOSTRANDOM
CODE$T$GETMEMORY:                forward 1, HOSTGETMEMORY
CODE$T$FREEMEMORY:               forward 1, HOSTFREEMEMORY
CODE$T$ZEROMEMORY:               forward 2, HOSTZEROMEMORY
CODE$T$COPYMEMORY:               forward 3, HOSTCOPYMEMORY
CODE$T$COPYMEMORYSTD:            ; the same, called with the direction flag set
  std
  push qword [rsp + 24]
  push qword [rsp + 24]
  push qword [rsp + 24]
  hostcall HOSTCOPYMEMORY
  cld
  ret 24
CODE$T$GETSAMPLEDATA:            forward 1, HOSTGETSAMPLEDATA
CODE$T$GETSAMPLESIZE:            forward 1, HOSTGETSAMPLESIZE
CODE$T$DEBUGINT:                 forward 1, HOSTDEBUGINT
CODE$T$DEBUGFLOAT:               forward 1, HOSTDEBUGFLOAT
CODE$T$GETCHANNELDATA:           forward 1, HOSTGETCHANNELDATA
CODE$T$GETCURRENTCHANNELDATA:    forward 0, HOSTGETCURRENTCHANNELDATA
CODE$T$GETCURRENTMASTERCHANNELDATA: forward 0, HOSTGETCURRENTMASTERCHANNELDATA
CODE$T$FFT:                      forward 4, HOSTFFT
CODE$T$KEEPS:                    ; RSI, RBP and R12-R15 survive a call from a misaligned stack; -> 0
  push rbp
  mov rbp, rsp
  push r12
  mov r12, 0x1234
  mov rbx, rsi
  hostcall HOSTRANDOM              ; the stub is entered with RSP = 0 mod 16
  fstp st0
  mov rax, rsi
  sub rax, rbx
  sub r12, 0x1234
  or rax, r12
  pop r12
  pop rbp
  ret
CODE$T$FFTUNMASKED:              ; (in, out, count, inverse) with every SSE exception unmasked -> MXCSR after
  sub rsp, 8
  mov dword [rsp], 0
  ldmxcsr [rsp]
  push qword [rsp + 40]
  push qword [rsp + 40]
  push qword [rsp + 40]
  push qword [rsp + 40]
  hostcall HOSTFFT
  stmxcsr [rsp]
  mov eax, [rsp]
  mov dword [rsp], 0x1F80
  ldmxcsr [rsp]
  add rsp, 8
  ret 32
CODE$T$COPYALIGNCHECK:           ; (source, destination, size) with alignment checking on -> RFLAGS after
  pushfq
  or dword [rsp], 0x40000
  popfq
  push qword [rsp + 24]
  push qword [rsp + 24]
  push qword [rsp + 24]
  hostcall HOSTCOPYMEMORY
  pushfq
  pop rax
  pushfq
  and dword [rsp], ~0x40000
  popfq
  ret 24
CODE$T$X87EMPTY:                 ; -> 1 when the x87 stack holds exactly the one result
  hostcall HOSTRANDOM
  fstp st0
  push rax
  fnstenv [rsp - 32]
  movzx eax, word [rsp - 32 + 8]
  pop rcx
  cmp eax, 0xFFFF
  sete al
  movzx eax, al
  ret
)";

class HostFunctions : public testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::HaveTool("nasm")) GTEST_SKIP() << "nasm is not installed";
    song_ = codetest::MakeSong();
    auto built = codetest::AssembleNasm(kForwarders);
    ASSERT_TRUE(built);
    for (const auto& e : built->Exports) offsets_[e.Name] = e.Offset;
    image_ = built->Bytes();
    module_ = codetest::MakeModule(false, image_);
    LinkCodeModule(song_.get(), module_);
    ASSERT_TRUE(CodeModuleLinked(module_));
  }
  void TearDown() override { UnlinkCodeModule(song_.get(), module_); }

  // Calls the forwarder of a host function; Channel names the record in the
  // instance header (-1: none).
  // Calls a forwarder that may fail; the notice of its fault, if any.
  bool RawCall(const std::string& name, std::vector<uint64_t> args, TCodeFaultNotice* notice = nullptr) {
    void* entry = static_cast<uint8_t*>(module_->LoadedImage->Memory) + offsets_.at("CODE$T$" + name);
    TCodeFaultNotice drained;
    while (CodeFaultNotices().Pop(drained)) {
    }
    const bool ok = CallCodeEntry(module_, entry, 0, nullptr, args.data(), static_cast<uint32_t>(args.size()), true);
    TCodeFaultNotice got{};
    const bool told = CodeFaultNotices().Pop(got);
    EXPECT_EQ(told, !ok) << name;
    if (notice != nullptr) *notice = got;
    return ok;
  }
  // A module that faulted is stopped until compiled again: a fresh one.
  void Relink() {
    UnlinkCodeModule(song_.get(), module_);
    module_ = codetest::MakeModule(false, image_);
    LinkCodeModule(song_.get(), module_);
    ASSERT_TRUE(CodeModuleLinked(module_));
  }
  uint64_t Call(const std::string& name, std::vector<uint64_t> args, int channel = -1) {
    void* entry = static_cast<uint8_t*>(module_->LoadedImage->Memory) + offsets_.at("CODE$T$" + name);
    uint64_t result = 0;
    EXPECT_TRUE(CallCodeEntry(module_, entry, 0, channel >= 0 ? &song_->Channels[channel] : nullptr, args.data(),
                              static_cast<uint32_t>(args.size()), true, &result))
        << name;
    return result;
  }
  int32_t CallInt(const std::string& name, std::vector<uint64_t> args, int channel = -1) {
    return static_cast<int32_t>(Call(name, std::move(args), channel));
  }
  float CallFloat(const std::string& name, std::vector<uint64_t> args) {
    return std::bit_cast<float>(static_cast<uint32_t>(Call(name, std::move(args))));
  }
  static uint64_t P(const void* p) { return reinterpret_cast<uintptr_t>(p); }
  static uint64_t I(int32_t v) { return static_cast<uint64_t>(static_cast<int64_t>(v)); }
  static uint64_t F(float v) { return std::bit_cast<uint32_t>(v); }

  std::unique_ptr<TSongEngine> song_;
  TCodeData* module_ = nullptr;
  std::vector<uint8_t> image_;
  std::map<std::string, uint32_t> offsets_;
};

TEST_F(HostFunctions, HostValuesBySlotAndChannel) {
  song_->GlobalHostValues[3] = 33;
  song_->ChannelHostValues[5][6] = 56;
  song_->ChannelHostValues[40][0] = 1;
  struct Case {
    const char* What;
    int Channel;
    int32_t Slot;
    int32_t Expected;
  } reads[] = {
      {"song-wide from a channel", 5, 3, 33},
      {"song-wide from the global instance", -1, 3, 33},
      {"own row, slot 70", 5, 70, 56},
      {"own row from the global instance", -1, 70, 0},
      {"another record's row", 6, 70, 0},
      {"slot 128", 5, 128, 0},
      {"negative slot", 5, -1, 0},
  };
  for (const Case& c : reads) EXPECT_EQ(CallInt("GETVALUE", {I(c.Slot)}, c.Channel), c.Expected) << c.What;
  EXPECT_EQ(CallInt("GETSAMPLERATE", {}), 44100);

  Call("SETVALUE", {I(71), I(0x1AB)}, 5);
  EXPECT_EQ(song_->ChannelHostValues[5][7], 0xAB);
  Call("SETVALUE", {I(72), I(9)});  // no channel: ignored
  EXPECT_EQ(song_->ChannelHostValues[5][8], 0);
  Call("SETVALUE", {I(200), I(9)}, 5);  // out of range: ignored

  EXPECT_EQ(CallInt("GETCHANNELVALUE", {I(5), I(70)}), 56);
  EXPECT_EQ(CallInt("GETCHANNELVALUE", {I(99), I(3)}), 33);
  EXPECT_EQ(CallInt("GETCHANNELVALUE", {I(64), I(70)}), 0);
  EXPECT_EQ(CallInt("GETCHANNELVALUE", {I(-1), I(70)}), 0);
  Call("SETCHANNELVALUE", {I(40), I(64), I(0x1FF)});
  EXPECT_EQ(song_->ChannelHostValues[40][0], 0xFF);
  Call("SETCHANNELVALUE", {I(64), I(64), I(7)});
  Call("SETCHANNELVALUE", {I(7), I(2), I(0x102)});
  EXPECT_EQ(song_->GlobalHostValues[2], 2);
}

TEST_F(HostFunctions, ChannelDataAreasAndSampleData) {
  EXPECT_EQ(Call("GETCHANNELDATA", {I(3)}), P(song_->ChannelDataAreas[3]));
  EXPECT_EQ(Call("GETCHANNELDATA", {I(32)}), 0u);
  EXPECT_EQ(Call("GETCHANNELDATA", {I(-1)}), 0u);
  EXPECT_EQ(Call("GETCURRENTCHANNELDATA", {}, 5), P(song_->ChannelDataAreas[5]));
  EXPECT_EQ(Call("GETCURRENTCHANNELDATA", {}, 37), 0u);
  EXPECT_EQ(Call("GETCURRENTCHANNELDATA", {}), 0u);
  EXPECT_EQ(Call("GETCURRENTMASTERCHANNELDATA", {}, 37), P(song_->ChannelDataAreas[5]));
  EXPECT_EQ(Call("GETCURRENTMASTERCHANNELDATA", {}, 5), P(song_->ChannelDataAreas[5]));
  EXPECT_EQ(Call("GETCURRENTMASTERCHANNELDATA", {}), 0u);

  float frames[20] = {};
  song_->Instruments[2].SampleData = frames;
  song_->Instruments[2].Length = 10;
  song_->Instruments[3].Length = 10;  // no data
  EXPECT_EQ(Call("GETSAMPLEDATA", {I(3)}), P(frames));
  EXPECT_EQ(CallInt("GETSAMPLESIZE", {I(3)}), 10);
  EXPECT_EQ(Call("GETSAMPLEDATA", {I(4)}), 0u);
  EXPECT_EQ(CallInt("GETSAMPLESIZE", {I(4)}), 0);
  for (int32_t n : {0, 100, -3}) {
    EXPECT_EQ(Call("GETSAMPLEDATA", {I(n)}), 0u) << n;
    EXPECT_EQ(CallInt("GETSAMPLESIZE", {I(n)}), 0) << n;
  }
  song_->Instruments[2].SampleData = nullptr;
}

TEST_F(HostFunctions, DenormalsInfinitiesAndNaNsBecomeZero) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float In, Out;
  } cases[] = {{1e-40f, 0.0f}, {-1e-40f, 0.0f}, {inf, 0.0f},    {-inf, 0.0f},
               {nan, 0.0f},    {1.5f, 1.5f},    {-2.0f, -2.0f}, {1.17549435e-38f, 1.17549435e-38f},
               {0.0f, 0.0f}};
  for (const Case& c : cases) {
    EXPECT_EQ(std::bit_cast<uint32_t>(CallFloat("DENORMALKILL", {F(c.In)})), std::bit_cast<uint32_t>(c.Out)) << c.In;
    float v = c.In;
    Call("KILLDENORMAL", {P(&v)});
    EXPECT_EQ(std::bit_cast<uint32_t>(v), std::bit_cast<uint32_t>(c.Out)) << c.In;
  }
  Call("KILLDENORMAL", {0});
}

TEST_F(HostFunctions, RandomFollowsItsSequenceAndLosesNoStepAcrossThreads) {
  SetHostRandomState(0x321277DAu);
  uint32_t state = 0x321277DAu;
  for (int i = 0; i < 4; ++i) {
    state = state * 1664525u + 1013904223u;
    const float expected = (std::bit_cast<float>(0x40000000u | ((state >> 9) & 0x7FFFFFu)) - 2.0f) / 2.0f;
    const float got = CallFloat("RANDOM", {});
    EXPECT_EQ(got, expected) << i;
    EXPECT_GE(got, 0.0f);
    EXPECT_LT(got, 1.0f);
  }
  EXPECT_EQ(HostRandomState(), state);

  constexpr int kThreads = 4, kCalls = 20000;
  platform::Thread threads[kThreads];
  for (auto& t : threads) {
    ASSERT_TRUE(t.Start([] {
      for (int i = 0; i < kCalls; ++i) HostRandom(nullptr);
    }));
  }
  for (auto& t : threads) t.Join();
  for (int i = 0; i < kThreads * kCalls; ++i) state = state * 1664525u + 1013904223u;
  EXPECT_EQ(HostRandomState(), state);
}

TEST_F(HostFunctions, HeapBlocksAndMemoryOperations) {
  auto* block = reinterpret_cast<uint8_t*>(Call("GETMEMORY", {I(64)}));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 64; ++i) block[i] = static_cast<uint8_t>(i);
  Call("COPYMEMORY", {P(block), P(block + 4), I(16)});  // overlapping, forwards
  EXPECT_EQ(block[4], 0);
  EXPECT_EQ(block[19], 15);
  Call("COPYMEMORY", {P(block + 8), P(block), I(8)});  // overlapping, backwards
  EXPECT_EQ(block[0], 4);
  Call("ZEROMEMORY", {P(block + 32), I(16)});
  {
    // Inline assembly may leave the direction flag set; the C++ side of a
    // host function must still run with it clear, as its ABI demands.
    std::vector<uint8_t> from(65536), to(65536, 0);
    for (size_t i = 0; i < from.size(); ++i) from[i] = static_cast<uint8_t>(i * 7 + 1);
    Call("COPYMEMORYSTD", {P(from.data()), P(to.data()), I(static_cast<int64_t>(to.size()))});
    EXPECT_EQ(from, to);
  }
  EXPECT_EQ(block[31], 31);
  EXPECT_EQ(block[32], 0);
  EXPECT_EQ(block[47], 0);
  EXPECT_EQ(block[48], 48);
  Call("FREEMEMORY", {P(block)});
}

// Code may hand a host function anything. Freeing a block twice or one the
// host never handed out, or a range that runs past its block, stops the
// code before the allocator or the heap sees it; a fault on the memory it
// handed over stops the code too. The process goes on.
TEST_F(HostFunctions, MisusedMemoryStopsTheCodeNotTheProcess) {
  testsupport::GiveUpAfter guard(std::chrono::seconds(60), "MisusedMemoryStopsTheCodeNotTheProcess");
  auto* block = reinterpret_cast<uint8_t*>(Call("GETMEMORY", {I(16)}));
  ASSERT_NE(block, nullptr);
  int local[4] = {};
  const uint64_t nullBased = 0x100;
  struct Misuse {
    const char* What;
    const char* Entry;
    std::vector<uint64_t> Args;
    TCodeFaultKind Kind;
  };
  const Misuse cases[] = {
      {"a block not handed out", "FREEMEMORY", {P(local)}, TCodeFaultKind::ForeignBlock},
      {"the middle of a block", "FREEMEMORY", {P(block + 8)}, TCodeFaultKind::ForeignBlock},
      {"a copy past the block's end", "COPYMEMORY", {P(block), P(block + 16), I(100000000)}, TCodeFaultKind::ForeignBlock},
      {"a copy into the block from before it", "COPYMEMORY", {P(local), P(block - 4), I(8)}, TCodeFaultKind::ForeignBlock},
      {"a zero fill past the block's end", "ZEROMEMORY", {P(block + 8), I(9)}, TCodeFaultKind::ForeignBlock},
      {"an FFT past the block's end", "FFT", {P(block), P(block), I(4), 0}, TCodeFaultKind::ForeignBlock},
      {"a zero fill at a null-based pointer", "ZEROMEMORY", {nullBased, I(100)}, TCodeFaultKind::HostMemory},
      {"a copy from a null-based pointer", "COPYMEMORY", {nullBased, P(local), I(16)}, TCodeFaultKind::HostMemory},
      {"an FFT of a null-based pointer", "FFT", {nullBased, P(local), I(2), 0}, TCodeFaultKind::HostMemory},
      {"a denormal clean-up at a null-based pointer", "KILLDENORMAL", {nullBased}, TCodeFaultKind::HostMemory},
  };
  for (const Misuse& c : cases) {
    SCOPED_TRACE(c.What);
    Relink();
    TCodeFaultNotice notice{};
    EXPECT_FALSE(RawCall(c.Entry, c.Args, &notice));
    EXPECT_TRUE(CodeModuleFaulted(module_)) << "stopped until compiled again";
    EXPECT_EQ(notice.Kind, c.Kind);
    EXPECT_EQ(local[0], 0);
  }
  // The block is intact and still the code's: freed once, then no more.
  Relink();
  for (int i = 0; i < 16; ++i) block[i] = static_cast<uint8_t>(i);
  EXPECT_TRUE(RawCall("COPYMEMORY", {P(block), P(block + 8), I(8)}));
  EXPECT_EQ(block[15], 7);
  EXPECT_TRUE(RawCall("FREEMEMORY", {P(block)}));
  TCodeFaultNotice notice{};
  EXPECT_FALSE(RawCall("FREEMEMORY", {P(block)}, &notice)) << "a double free";
  EXPECT_EQ(notice.Kind, TCodeFaultKind::ForeignBlock);
  // Outside a call from compiled code a refusal does nothing at all.
  HostFreeMemory(nullptr, local);
}

// The C++ side of a host function runs with the engine's MXCSR and without
// alignment checking, whatever the code set; the code gets its own back.
TEST_F(HostFunctions, RunInTheEnginesFloatingPointStateAndGiveTheCodeItsOwnBack) {
  struct Complex {
    float Re, Im;
  };
  Complex in[8] = {}, out[8];
  in[1] = {1, 0};
  EXPECT_EQ(Call("FFTUNMASKED", {P(in), P(out), I(8), 0}), 0u) << "the code's MXCSR, every exception unmasked";
  const double pi = std::acos(-1.0);
  for (int k = 0; k < 8; ++k) EXPECT_NEAR(out[k].Im, std::sin(2 * pi * k / 8), 1e-6) << k;
  alignas(16) uint8_t from[64], to[64] = {};
  for (int i = 0; i < 64; ++i) from[i] = static_cast<uint8_t>(i + 1);
  const uint64_t flags = Call("COPYALIGNCHECK", {P(from + 1), P(to + 3), I(61)});
  EXPECT_NE(flags & 0x40000, 0u) << "the code's alignment checking is back";
  EXPECT_EQ(std::memcmp(from + 1, to + 3, 61), 0);
}

TEST_F(HostFunctions, FFTOfImpulses) {
  struct Complex {
    float Re, Im;
  };
  const double pi = std::acos(-1.0);
  for (bool inverse : {false, true}) {
    Complex in[8] = {}, out[9];
    in[0] = {1, 0};
    out[8] = {7, 7};
    Call("FFT", {P(in), P(out), I(8), I(inverse ? -1 : 0)});
    for (int k = 0; k < 8; ++k) {
      EXPECT_NEAR(out[k].Re, 1.0, 1e-6);
      EXPECT_NEAR(out[k].Im, 0.0, 1e-6);
    }
    in[0] = {0, 0};
    in[1] = {1, 0};
    Call("FFT", {P(in), P(out), I(8), I(inverse ? -1 : 0)});
    const double sign = inverse ? -1.0 : 1.0;
    for (int k = 0; k < 8; ++k) {
      EXPECT_NEAR(out[k].Re, std::cos(2 * pi * k / 8), 1e-6) << k;
      EXPECT_NEAR(out[k].Im, sign * std::sin(2 * pi * k / 8), 1e-6) << k;
    }
    EXPECT_EQ(out[8].Re, 7.0f) << "nothing past Count";
    // In place, the same transform.
    Complex same[8] = {};
    same[1] = {1, 0};
    Call("FFT", {P(same), P(same), I(8), I(inverse ? -1 : 0)});
    for (int k = 0; k < 8; ++k) EXPECT_NEAR(same[k].Im, sign * std::sin(2 * pi * k / 8), 1e-6) << k;
  }
  // A count that is not a power of two writes nothing.
  Complex in[6] = {{1, 0}}, out[6] = {};
  for (int32_t bad : {6, 0, -8}) {
    Call("FFT", {P(in), P(out), I(bad), 0});
    for (const Complex& c : out) EXPECT_EQ(c.Re, 0.0f) << bad;
  }
}

TEST_F(HostFunctions, DebugValuesQueueAndOverflowIsCounted) {
  TCodeDebugMessage m;
  while (CodeDebugMessages().Pop(m)) {
  }
  Call("DEBUGINT", {I(-5)});
  Call("DEBUGFLOAT", {F(1.5f)});
  ASSERT_TRUE(CodeDebugMessages().Pop(m));
  EXPECT_EQ(m.Message, kDebugIntMessage);
  EXPECT_EQ(m.WParam, 0xFFFFFFFBu);
  ASSERT_TRUE(CodeDebugMessages().Pop(m));
  EXPECT_EQ(m.Message, kDebugFloatMessage);
  EXPECT_EQ(m.WParam, std::bit_cast<uint32_t>(1.5f));
  EXPECT_FALSE(CodeDebugMessages().Pop(m));

  const uint64_t dropped = CodeDebugMessages().Dropped();
  for (int i = 0; i < 5000; ++i) HostDebugInt(nullptr, static_cast<uint64_t>(i));
  EXPECT_EQ(CodeDebugMessages().Dropped(), dropped + 5000 - 4096);
  int n = 0;
  while (CodeDebugMessages().Pop(m)) EXPECT_EQ(m.WParam, static_cast<uint32_t>(n++));
  EXPECT_EQ(n, 4096);
}

TEST_F(HostFunctions, StubsKeepTheCompiledCodeRegistersAndX87Stack) {
  EXPECT_EQ(Call("KEEPS", {}), 0u);
  EXPECT_EQ(Call("X87EMPTY", {}), 1u);
  for (int id = 0; id < 256; ++id) {
    const bool host = id >= 192 && id <= 211;
    EXPECT_EQ(HostFunctionStub(static_cast<uint8_t>(id)) != nullptr, host) << id;
    if (host) {
      EXPECT_EQ(ResolveHostFunction(module_, CodeSymbolName(static_cast<uint8_t>(id))),
                HostFunctionStub(static_cast<uint8_t>(id)));
    }
  }
  EXPECT_EQ(ResolveHostFunction(nullptr, "CODE$FUNCTION$HOSTRANDOM"), nullptr);
  EXPECT_EQ(ResolveHostFunction(module_, "CODE$FUNCTION$RESET"), nullptr);
}

}  // namespace
