// Every host function called from x86-64 code through its stub, as compiled
// code calls it: 8-byte argument slots, RSI at the instance data, float
// results in ST0.
#include "engine/HostFunctions.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "CodeTestSupport.h"
#include "SongFixture.h"
#include "engine/CodeImage.h"
#include "engine/CodeMemory.h"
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
CODE$T$GETVALUEWITHRSI:          ; (slot, rsi) -> HostGetValue(slot) called with RSI = rsi; -1 when RSI changed
  mov rsi, [rsp+16]
  push qword [rsp+8]
  hostcall HOSTGETVALUE
  cmp rsi, [rsp+16]
  je .kept
  mov eax, -1
.kept:
  ret 16
CODE$T$SCRIBBLEDHEADER:          ; (id) -> host function id 192 (sample rate) or 209 (current channel data)
  mov qword [rsi-16], 8            ; after the code wrote over its instance header
  mov qword [rsi-8], 8
  cmp dword [rsp+8], 192
  jne .channel
  hostcall HOSTGETSAMPLERATE
  ret 8
.channel:
  hostcall HOSTGETCURRENTCHANNELDATA
  ret 8
CODE$T$FILLFOREVER:              ; (block, size): HostZeroMemory, over and over
  push qword [rsp+16]
  push qword [rsp+16]
  hostcall HOSTZEROMEMORY
  jmp CODE$T$FILLFOREVER
CODE$T$FFTFOREVER:               ; (block, count): HostFFT in place, over and over
  push 0
  push qword [rsp+24]
  push qword [rsp+24]
  push qword [rsp+32]
  hostcall HOSTFFT
  jmp CODE$T$FFTFOREVER
CODE$T$GETMEMORYFOREVER:         ; HostGetMemory(4 GiB - 1), over and over
  push -1
  hostcall HOSTGETMEMORY
  jmp CODE$T$GETMEMORYFOREVER
CODE$T$SAMPLERATEFOREVER:        ; HostGetSampleRate, over and over
  hostcall HOSTGETSAMPLERATE
  jmp CODE$T$SAMPLERATEFOREVER
CODE$T$RECURSE:                  ; a host call at every level, until the code's stack runs out
  hostcall HOSTGETSAMPLERATE
CODE$T$RECURSEDCALL:
  call CODE$T$RECURSE
  ret
CODE$T$STACKAT:                  ; (address): RSP there, then a host call
  mov rsp, [rsp+8]
  hostcall HOSTGETSAMPLERATE
CODE$T$STACKATCALL:
  ud2
CODE$T$JUMPMISALIGNED:           ; alignment checking on, RSP off by one, then a jump into a host function
  lea rcx, [rel .back]
  sub rsp, 1
  mov [rsp], rcx
  pushfq
  or dword [rsp], 0x40000
  popfq
  db 0x48, 0xB8
..@FIXUP$IMPORT$HOSTGETSAMPLERATE$jump:
  dq 0
  jmp rax
.back:
  ud2
CODE$T$ZEROSTACK:                ; (offset, size): HostZeroMemory(RSP + offset, size), RSP as on entry
  mov rax, rsp
  add rax, [rsp+8]
  push qword [rsp+16]
  push rax
  hostcall HOSTZEROMEMORY
  ret 16
CODE$T$COPYSTACK:                ; (source offset, destination, size) from RSP + source offset
  mov rax, rsp
  add rax, [rsp+8]
  push qword [rsp+24]
  push qword [rsp+24]
  push rax
  hostcall HOSTCOPYMEMORY
  ret 24
CODE$T$FFTSTACK:                 ; (offset): an FFT of 4 points in place at RSP + offset, after 32 bytes of its own
  sub rsp, 32
  mov rax, rsp
  add rax, [rsp+40]
  push 0
  push 4
  push rax
  push rax
  hostcall HOSTFFT
  add rsp, 32
  ret 8
CODE$T$KILLDENORMALSTACK:        ; (offset): HostKillDenormal(RSP + offset)
  mov rax, rsp
  add rax, [rsp+8]
  push rax
  hostcall HOSTKILLDENORMAL
  ret 8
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

// Memory the test hands the engine or the code, from the engine's own
// allocator, as the engine's and the code's memory always is: a heap vector
// may lie within guard distance of a piece the range checks know (a
// sample's frames, a channel's data area), and would be judged by where the
// C library's allocator happened to put it.
template <typename T>
class EngineArray {
 public:
  explicit EngineArray(std::size_t n, T fill = T{})
      : data_(reinterpret_cast<T*>(AllocateGuarded(n * sizeof(T)))), size_(n) {
    if (data_ == nullptr) throw std::bad_alloc();
    std::fill(data_, data_ + n, fill);
  }
  ~EngineArray() { FreeGuarded(reinterpret_cast<std::uint8_t*>(data_)); }
  EngineArray(const EngineArray&) = delete;
  EngineArray& operator=(const EngineArray&) = delete;
  T* data() const { return data_; }
  std::size_t size() const { return size_; }
  T* begin() const { return data_; }
  T* end() const { return data_ + size_; }
  T& operator[](std::size_t i) const { return data_[i]; }

 private:
  T* data_;
  std::size_t size_;
};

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
  // A module that faulted is stopped until compiled again: linked anew, as
  // a compile does, it keeps its blocks.
  void Relink() {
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

  codetest::TTestSong song_;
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

  float* const frames = AllocateSampleFrames(10);
  ASSERT_NE(frames, nullptr);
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
  FreeSampleFrames(frames);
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
    const EngineArray<float> v(1, c.In);
    Call("KILLDENORMAL", {P(v.data())});
    EXPECT_EQ(std::bit_cast<uint32_t>(v[0]), std::bit_cast<uint32_t>(c.Out)) << c.In;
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
    const EngineArray<uint8_t> from(65536), to(65536);
    for (size_t i = 0; i < from.size(); ++i) from[i] = static_cast<uint8_t>(i * 7 + 1);
    Call("COPYMEMORYSTD", {P(from.data()), P(to.data()), I(static_cast<int64_t>(to.size()))});
    EXPECT_TRUE(std::equal(from.begin(), from.end(), to.begin()));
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
  const EngineArray<int> foreign(4);  // memory of the engine's, not a block
  int* const local = foreign.data();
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
      {"a copy past the block's end",
       "COPYMEMORY",
       {P(block), P(block + 16), I(100000000)},
       TCodeFaultKind::ForeignBlock},
      {"a copy into the block from before it",
       "COPYMEMORY",
       {P(local), P(block - 4), I(8)},
       TCodeFaultKind::ForeignBlock},
      {"a zero fill past the block's end", "ZEROMEMORY", {P(block + 8), I(9)}, TCodeFaultKind::ForeignBlock},
      {"an FFT past the block's end", "FFT", {P(block), P(block), I(4), 0}, TCodeFaultKind::ForeignBlock},
      {"a zero fill at a null-based pointer", "ZEROMEMORY", {nullBased, I(100)}, TCodeFaultKind::WildRange},
      {"a copy from a null-based pointer", "COPYMEMORY", {nullBased, P(local), I(16)}, TCodeFaultKind::WildRange},
      {"an FFT of a null-based pointer", "FFT", {nullBased, P(local), I(2), 0}, TCodeFaultKind::WildRange},
      {"a denormal clean-up at a null-based pointer", "KILLDENORMAL", {nullBased}, TCodeFaultKind::WildRange},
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

// The code may leave anything in RSI, and write over its own instance
// header: the host functions take the header of the instance the call was
// made with, and the code gets its RSI back.
TEST_F(HostFunctions, TakeTheCallsHeaderWhateverTheCodeLeftInRsi) {
  song_->ChannelHostValues[5][6] = 56;
  song_->GlobalHostValues[3] = 33;
  const uint64_t registers[] = {0, 8, 0x100000000000, ~uint64_t{0} << 4, P(song_.get()), P(&song_->Channels[7])};
  for (const uint64_t rsi : registers) {
    EXPECT_EQ(CallInt("GETVALUEWITHRSI", {I(70), rsi}, 5), 56) << rsi;
    EXPECT_EQ(CallInt("GETVALUEWITHRSI", {I(3), rsi}), 33) << rsi;
    EXPECT_EQ(CallInt("GETVALUEWITHRSI", {I(70), rsi}), 0) << rsi << ": no channel in the header";
  }
  EXPECT_EQ(CallInt("SCRIBBLEDHEADER", {I(192)}), 44100);
  EXPECT_EQ(Call("SCRIBBLEDHEADER", {I(209)}, 5), P(song_->ChannelDataAreas[5]));
  EXPECT_EQ(Call("SCRIBBLEDHEADER", {I(209)}), 0u);
}

// Code runs on a stack of its own and host functions on the thread's: a
// recursion that calls one at every level runs out of the code's stack and
// is stopped as such, at one of its calls, on any thread; code that moved
// RSP somewhere else entirely still gets its host function (nothing of the
// stub's lies there) and goes on to its next instruction. The process goes
// on.
TEST_F(HostFunctions, RunOnTheThreadsStackWhateverTheCodesStack) {
  testsupport::GiveUpAfter guard(std::chrono::seconds(60), "RunOnTheThreadsStackWhateverTheCodesStack");
  const auto expectOutOfStack = [&] {
    Relink();
    TCodeFaultNotice notice{};
    // Half a million host calls, and a fresh stack's pages, take their time
    // on a loaded machine: the deadline must not come first.
    SetCodeCallDeadline(0);
    EXPECT_FALSE(RawCall("RECURSE", {}, &notice));
    SetCodeCallDeadline(kCodeCallDeadlineMilliseconds);
    EXPECT_TRUE(CodeModuleFaulted(module_)) << "stopped until compiled again";
    EXPECT_EQ(notice.Signal, SIGSEGV);
    EXPECT_EQ(notice.Kind, TCodeFaultKind::StackExhausted);
    EXPECT_FALSE(notice.TimedOut);
    EXPECT_TRUE(notice.OffsetKnown);
    const uintptr_t call = offsets_.at("CODE$T$RECURSEDCALL");
    EXPECT_TRUE(notice.InstructionOffset == call - 2 || notice.InstructionOffset == call)
        << "one of the code's calls: " << notice.InstructionOffset;
    EXPECT_NE(CodeFaultNoticeText(3, notice).find("ran out of stack: its recursion is too deep"), std::string::npos);
  };
  {
    SCOPED_TRACE("a recursion on this thread");
    expectOutOfStack();
  }
  {
    SCOPED_TRACE("a recursion on a thread of the engine's");
    platform::Thread worker;
    ASSERT_TRUE(worker.Start(expectOutOfStack));
    worker.Join();
  }
  const auto expectRunsOn = [&](uint64_t stack) {
    Relink();
    TCodeFaultNotice notice{};
    EXPECT_FALSE(RawCall("STACKAT", {stack}, &notice));
    EXPECT_EQ(notice.Signal, SIGILL) << "the host function returned, the code went on to its UD2";
    EXPECT_EQ(notice.InstructionOffset, offsets_.at("CODE$T$STACKATCALL"));
  };
  {
    SCOPED_TRACE("RSP in a block of the code's");
    const EngineArray<uint64_t> heap(512);
    expectRunsOn(P(heap.data() + heap.size()));
  }
  {
    SCOPED_TRACE("RSP in the caller's frame");
    uint64_t above[512] = {};
    expectRunsOn(P(above + 256));
  }
  {
    // The stub's return to a misaligned stack faults: with the call armed
    // again, the fault is the code's. (ThreadSanitizer's own handler, which
    // runs before ours, would fault again with alignment checking on.)
#if !defined(__SANITIZE_THREAD__)
    SCOPED_TRACE("a jump into a host function with a misaligned stack and alignment checking on");
    Relink();
    TCodeFaultNotice notice{};
    EXPECT_FALSE(RawCall("JUMPMISALIGNED", {}, &notice));
    EXPECT_EQ(notice.Signal, SIGBUS);
    EXPECT_EQ(notice.Kind, TCodeFaultKind::Fault);
#endif
  }
  Relink();
  EXPECT_EQ(CallInt("GETSAMPLERATE", {}), 44100) << "the next call runs as ever";
}

// The code has a stack of its own: all of it may be used, below its stack
// pointer too, but nothing past its top. A range that touches a thread's
// stack (the engine's frames, the host function's), one that wraps around
// the address space, a length that is negative as the code's integer, and
// a length a little too long for memory whose bounds the engine knows are
// refused before a byte is written, with the rule each broke: the code is
// stopped, the process goes on.
TEST_F(HostFunctions, WildRangesAreRefused) {
  testsupport::GiveUpAfter guard(std::chrono::seconds(60), "WildRangesAreRefused");
  auto* block = reinterpret_cast<uint8_t*>(Call("GETMEMORY", {I(64)}));
  ASSERT_NE(block, nullptr);
  uint64_t engineFrames[4] = {1, 2, 3, 4};  // this function's: the engine's, seen from the code
  const EngineArray<uint8_t> heap(256, 0x5A);
  float* const sample = AllocateSampleFrames(4);  // four frames of instrument 2
  ASSERT_NE(sample, nullptr);
  std::fill(sample, sample + 8, 0.5f);
  song_->Instruments[1].SampleData = sample;
  song_->Instruments[1].Length = 4;
  uint8_t* const area5 = song_->ChannelDataAreas[5];
  ASSERT_NE(area5, nullptr);

  const uint64_t all = 0xFFFFFFFF;  // a length of -1, as its 32 bits
  // Above the entry's stack pointer: its return address and its argument
  // slots (with the pad that keeps an odd count aligned), then the top of
  // the code's stack.
  const auto argumentsEnd = [](int slots) { return 8 + 8 * (slots + (slots & 1)); };
  const int32_t kTop = argumentsEnd(2);
  using R = TRangeRule;
  struct Range {
    const char* What;
    const char* Entry;
    std::vector<uint64_t> Args;
    bool Refused;
    TRangeRule Rule;
  };
  const Range ranges[] = {
      {"a zero fill of the code's argument slots", "ZEROSTACK", {I(8), I(16)}, false, R::None},
      {"a zero fill from the stack of a negative length", "ZEROSTACK", {0, all}, true, R::Negative},
      {"a zero fill of the code's own stack up to its top", "ZEROSTACK", {I(16), I(kTop - 16)}, false, R::None},
      {"a zero fill of 64 KiB of the code's stack below its pointer",
       "ZEROSTACK",
       {I(-65536), I(65536 - 64)},
       false,
       R::None},
      {"a zero fill past the top of the code's stack", "ZEROSTACK", {I(16), I(kTop - 8)}, true, R::PastEnd},
      {"a zero fill below the stack pointer", "ZEROSTACK", {I(-4096), I(64)}, false, R::None},
      // Below the code's stack lies its guard, which is nobody's to use.
      {"a zero fill 9 MiB below the stack pointer, in the stack's guard",
       "ZEROSTACK",
       {I(-(9 << 20)), I(64)},
       true,
       R::BeforeStart},
      {"a zero fill from the stack's guard into the stack",
       "ZEROSTACK",
       {I(-(9 << 20)), I(2 << 20)},
       true,
       R::BeforeStart},
      {"a zero fill that wraps around", "ZEROMEMORY", {~uint64_t{0} - 0xFF, I(0x1000)}, true, R::Wraps},
      {"a zero fill of the song record's title", "ZEROMEMORY", {P(song_->Header.Title), I(4)}, true, R::EngineMemory},
      {"a zero fill of the tracker's record of a module", "ZEROMEMORY", {P(module_), I(8)}, true, R::NotGiven},
      {"a copy of the argument slots into a block", "COPYSTACK", {I(8), P(block), I(16)}, false, R::None},
      {"a copy from the stack of a negative length", "COPYSTACK", {I(8), P(block), all}, true, R::Negative},
      {"an FFT in the code's own stack", "FFTSTACK", {0}, false, R::None},
      {"an FFT below the stack pointer", "FFTSTACK", {I(-256)}, false, R::None},
      {"an FFT past the top of the code's stack", "FFTSTACK", {I(kTop + 8)}, true, R::PastEnd},
      {"a denormal clean-up of an argument slot", "KILLDENORMALSTACK", {I(8)}, false, R::None},
      {"a zero fill of the engine's frames", "ZEROMEMORY", {P(engineFrames), I(16)}, true, R::EngineStack},
      {"a denormal clean-up in the engine's frames", "KILLDENORMAL", {P(engineFrames + 1)}, true, R::EngineStack},
      {"an FFT into the engine's frames", "FFT", {P(heap.data()), P(engineFrames), I(2), 0}, true, R::EngineStack},
      {"a zero fill of a negative length", "ZEROMEMORY", {P(heap.data()), I(-1)}, true, R::Negative},
      {"a copy of a negative length", "COPYMEMORY", {P(heap.data()), P(block), I(-64)}, true, R::Negative},
      // Memory whose bounds the engine knows: a length a little too long.
      {"a zero fill of one channel's data area", "ZEROMEMORY", {P(area5), I(65536)}, false, R::None},
      {"a zero fill over two channels' data areas", "ZEROMEMORY", {P(area5), I(2 << 16)}, true, R::PastEnd},
      {"a zero fill past the last channel data area",
       "ZEROMEMORY",
       {P(song_->ChannelDataAreas[31]), I(65536 + 4)},
       true,
       R::PastEnd},
      {"a zero fill from before a channel's data area", "ZEROMEMORY", {P(area5 - 16), I(32)}, true, R::BeforeStart},
      {"a zero fill of a channel record", "ZEROMEMORY", {P(&song_->Channels[3]), I(16)}, true, R::EngineMemory},
      // (The code is handed copies of the buffers, never the record's own.)
      {"a copy into a channel's voice buffer",
       "COPYMEMORY",
       {P(heap.data()), P(song_->Channels[3].Voice), I(64)},
       true,
       R::EngineMemory},
      {"a copy past a channel's voice buffer",
       "COPYMEMORY",
       {P(heap.data()), P(std::end(song_->Channels[3].Voice) - 8), I(64)},
       true,
       R::EngineMemory},
      {"a zero fill of a sample's frames", "ZEROMEMORY", {P(sample), I(32)}, false, R::None},
      {"a zero fill past a sample's frames", "ZEROMEMORY", {P(sample), I(40)}, true, R::PastEnd},
      {"a zero fill from frame -1 of a sample", "ZEROMEMORY", {P(sample - 2), I(16)}, true, R::BeforeStart},
  };
  for (const Range& c : ranges) {
    SCOPED_TRACE(c.What);
    Relink();
    for (int i = 0; i < 64; ++i) block[i] = 0xA5;
    TCodeFaultNotice notice{};
    EXPECT_EQ(RawCall(c.Entry, c.Args, &notice), !c.Refused) << notice.Piece;
    EXPECT_EQ(CodeModuleFaulted(module_), c.Refused);
    if (c.Refused) {
      EXPECT_EQ(notice.Kind, TCodeFaultKind::WildRange);
      EXPECT_EQ(notice.Rule, c.Rule);
      for (int i = 0; i < 64; ++i) ASSERT_EQ(block[i], 0xA5) << i;
    }
  }
  {
    // The notice says which rule was broken, on what.
    Relink();
    TCodeFaultNotice notice{};
    ASSERT_FALSE(RawCall("ZEROMEMORY", {P(area5), I(2 << 16)}, &notice));
    EXPECT_EQ(CodeFaultNoticeText(1, notice),
              "The code of instrument 01 handed a host function a range that runs past the end of channel 6's data "
              "area and is stopped until it is compiled again.");
  }
  EXPECT_EQ(engineFrames[0] + engineFrames[1] + engineFrames[2] + engineFrames[3], 10u);
  for (const uint8_t b : heap) ASSERT_EQ(b, 0x5A);
  song_->Instruments[1].SampleData = nullptr;
  FreeSampleFrames(sample);
  for (const int32_t size : {16, 17}) {
    SCOPED_TRACE(size == 16 ? "a zero fill of the instance memory" : "a zero fill past the instance memory");
    Relink();
    ASSERT_EQ(module_->InstanceCount * module_->InstanceStride, 16) << "the forwarders have no instance data";
    TCodeFaultNotice notice{};
    EXPECT_EQ(RawCall("ZEROMEMORY", {P(module_->InstanceMemory), I(size)}, &notice), size == 16);
    if (size == 17) {
      EXPECT_EQ(notice.Kind, TCodeFaultKind::WildRange);
      EXPECT_EQ(notice.Rule, TRangeRule::PastEnd);
      EXPECT_STREQ(notice.Piece, "its instances");
    }
  }
  {
    // Nothing of another thread's stack is the code's either: a pointer to a
    // local of a call on another thread is left over from it.
    SCOPED_TRACE("a zero fill of another thread's stack");
    Relink();
    platform::Thread worker;
    TCodeFaultNotice notice{};
    bool ran = true;
    ASSERT_TRUE(worker.Start([&] { ran = RawCall("ZEROMEMORY", {P(engineFrames), I(8)}, &notice); }));
    worker.Join();
    EXPECT_FALSE(ran);
    EXPECT_EQ(notice.Kind, TCodeFaultKind::WildRange);
    EXPECT_EQ(notice.Rule, TRangeRule::EngineStack);
    EXPECT_EQ(engineFrames[0], 1u);
  }
  Relink();
  ASSERT_TRUE(RawCall("COPYSTACK", {I(8), P(block), I(16)}));
  uint64_t copied[2];
  std::memcpy(copied, block, sizeof copied);
  EXPECT_EQ(copied[0], 8u) << "the copy's own first argument";
  EXPECT_EQ(copied[1], P(block));
  Relink();
  EXPECT_TRUE(RawCall("FREEMEMORY", {P(block)}));
}

// Time spent in host functions counts against the call's deadline: an
// endless loop of host calls ends at it, as plain code does, and one FFT
// that would take far longer stops half-way.
TEST_F(HostFunctions, HostTimeCountsAgainstTheDeadline) {
  MORVANDELISK_REQUIRE_CODE_DEADLINE();
  testsupport::GiveUpAfter guard(std::chrono::seconds(60), "HostTimeCountsAgainstTheDeadline");
  constexpr std::uint32_t kDeadline = 100;
  SetCodeCallDeadline(kDeadline);
  auto* block = reinterpret_cast<uint8_t*>(Call("GETMEMORY", {I(1 << 20)}));
  ASSERT_NE(block, nullptr);
  struct Loop {
    const char* What;
    const char* Entry;
    std::vector<uint64_t> Args;
  };
  const Loop loops[] = {
      {"zero fills of a block", "FILLFOREVER", {P(block), I(1 << 20)}},
      {"FFTs of a block", "FFTFOREVER", {P(block), I(1 << 17)}},
      {"refused allocations", "GETMEMORYFOREVER", {}},
      {"the sample rate", "SAMPLERATEFOREVER", {}},
  };
  const auto expectTimedOut = [&](const char* entry, std::vector<uint64_t> args, std::uint32_t deadline) {
    Relink();
    TCodeFaultNotice notice{};
    EXPECT_FALSE(RawCall(entry, args, &notice));
    EXPECT_TRUE(notice.TimedOut);
    EXPECT_EQ(notice.DeadlineMilliseconds, deadline);
  };
  for (const Loop& loop : loops) {
    SCOPED_TRACE(loop.What);
    expectTimedOut(loop.Entry, loop.Args, kDeadline);
  }
  {
    // 22 rounds of two million butterflies: no processor does them in the
    // millisecond allowed.
    SCOPED_TRACE("one large FFT");
    constexpr std::uint32_t n = 1u << 22;
    const EngineArray<float> in(2 * std::size_t{n}), out(2 * std::size_t{n});
    in[0] = 1.0f;
    SetCodeCallDeadline(1);
    expectTimedOut("FFT", {P(in.data()), P(out.data()), I(n), 0}, 1);
    EXPECT_NE(out[2 * std::size_t{n - 1}], 1.0f) << "stopped before its last round";
  }
  SetCodeCallDeadline(kCodeCallDeadlineMilliseconds);
  Relink();
  EXPECT_TRUE(RawCall("FREEMEMORY", {P(block)}));
}

// HostGetMemory keeps each module's live blocks within its bound, each
// block charged with its bookkeeping, and returns nil past it at once; other
// modules are not held back, and what is freed may be had again.
TEST_F(HostFunctions, EachModulesBlocksStayWithinTheirBound) {
  constexpr std::size_t kBlock = std::size_t{1} << 20;
  std::vector<uint64_t> blocks;
  for (;;) {
    const uint64_t block = Call("GETMEMORY", {I(kBlock)});
    if (block == 0) break;
    blocks.push_back(block);
    ASSERT_LE(blocks.size(), kHostMemoryPerModule / kBlock);
  }
  EXPECT_EQ(blocks.size(), kHostMemoryPerModule / (kBlock + kHostMemoryBlockOverhead));
  EXPECT_EQ(Call("GETMEMORY", {I(-1)}), 0u) << "4 GiB - 1";

  TCodeData* other = codetest::MakeModule(false, image_);
  LinkCodeModule(song_.get(), other);
  void* entry = static_cast<uint8_t*>(other->LoadedImage->Memory) + offsets_.at("CODE$T$GETMEMORY");
  const uint64_t size = kBlock;
  uint64_t theirs = 0;
  EXPECT_TRUE(CallCodeEntry(other, entry, 0, nullptr, &size, 1, true, &theirs));
  EXPECT_NE(theirs, 0u) << "another module's blocks are its own";

  Call("FREEMEMORY", {blocks.back()});
  blocks.pop_back();
  const uint64_t again = Call("GETMEMORY", {I(kBlock)});
  EXPECT_NE(again, 0u);
  blocks.push_back(again);
  for (const uint64_t block : blocks) Call("FREEMEMORY", {block});
  // Only the module that got a block frees it: this one is refused, and
  // the module that tried is stopped, the block's owner not.
  TCodeFaultNotice notice{};
  EXPECT_FALSE(RawCall("FREEMEMORY", {theirs}, &notice));
  EXPECT_EQ(notice.Module, module_);
  EXPECT_EQ(CodeFaultNoticeText(1, notice),
            "The code of instrument 01 handed a host function a block of another module to free and is stopped "
            "until it is compiled again.");
  EXPECT_FALSE(CodeModuleFaulted(other));
  void* freeEntry = static_cast<uint8_t*>(other->LoadedImage->Memory) + offsets_.at("CODE$T$FREEMEMORY");
  EXPECT_TRUE(CallCodeEntry(other, freeEntry, 0, nullptr, &theirs, 1, true));
  EXPECT_FALSE(CodeModuleFaulted(other));
  UnlinkCodeModule(song_.get(), other);
}

// Blocks the code never freed belong to its song: they outlive a module
// (its song's data may still point at them) and go when the song is
// replaced or closed, after its code's deinitializers; other songs keep
// theirs.
TEST_F(HostFunctions, BlocksTheCodeKeptGoWithTheirSong) {
  songtest::SongPtr replaced = songtest::MakeSong(), other = songtest::MakeSong();
  const auto linked = [&](TSongEngine* song) {
    UnlinkCodeModule(song, song->GlobalCode);
    song->GlobalCode = codetest::MakeModule(false, image_);
    LinkCodeModule(song, song->GlobalCode);
    EXPECT_TRUE(CodeModuleLinked(song->GlobalCode));
    return song->GlobalCode;
  };
  const auto call = [&](TSongEngine* song, const char* name, uint64_t arg) {
    TCodeData* module = song->GlobalCode;
    void* entry = static_cast<uint8_t*>(module->LoadedImage->Memory) + offsets_.at(std::string("CODE$T$") + name);
    uint64_t result = 0;
    CallCodeEntry(module, entry, 0, nullptr, &arg, 1, true, &result);
    return result;
  };
  linked(replaced.get());
  linked(other.get());
  const uint64_t recompiled = call(replaced.get(), "GETMEMORY", 64);
  const uint64_t kept = call(replaced.get(), "GETMEMORY", 64);
  const uint64_t theirs = call(other.get(), "GETMEMORY", 64);
  ASSERT_NE(recompiled, 0u);
  ASSERT_NE(kept, 0u);
  ASSERT_NE(theirs, 0u);
  TCodeFaultNotice notice{};
  while (CodeFaultNotices().Pop(notice)) {
  }
  // A recompile leaves the blocks alone.
  LinkCodeModule(replaced.get(), replaced->GlobalCode);
  call(replaced.get(), "FREEMEMORY", recompiled);
  EXPECT_FALSE(CodeModuleFaulted(replaced->GlobalCode));
  // Replaced, as New and Open do: the block is gone, freeing it is refused.
  SongDone(replaced.get());
  SongInit(replaced.get(), 44100);
  TCodeData* module = linked(replaced.get());
  call(replaced.get(), "FREEMEMORY", kept);
  EXPECT_TRUE(CodeModuleFaulted(module));
  ASSERT_TRUE(CodeFaultNotices().Pop(notice));
  EXPECT_EQ(notice.Kind, TCodeFaultKind::ForeignBlock);
  call(other.get(), "FREEMEMORY", theirs);
  EXPECT_FALSE(CodeModuleFaulted(other->GlobalCode));
  EXPECT_FALSE(CodeFaultNotices().Pop(notice));
}

// The C++ side of a host function runs with the engine's MXCSR and without
// alignment checking, whatever the code set; the code gets its own back.
TEST_F(HostFunctions, RunInTheEnginesFloatingPointStateAndGiveTheCodeItsOwnBack) {
  struct Complex {
    float Re, Im;
  };
  const EngineArray<Complex> in(8), out(8);
  in[1] = {1, 0};
  EXPECT_EQ(Call("FFTUNMASKED", {P(in.data()), P(out.data()), I(8), 0}), 0u)
      << "the code's MXCSR, every exception unmasked";
  const double pi = std::acos(-1.0);
  for (int k = 0; k < 8; ++k) EXPECT_NEAR(out[k].Im, std::sin(2 * pi * k / 8), 1e-6) << k;
  const EngineArray<uint8_t> from(64), to(64);
  for (int i = 0; i < 64; ++i) from[i] = static_cast<uint8_t>(i + 1);
  const uint64_t flags = Call("COPYALIGNCHECK", {P(from.data() + 1), P(to.data() + 3), I(61)});
  EXPECT_NE(flags & 0x40000, 0u) << "the code's alignment checking is back";
  EXPECT_EQ(std::memcmp(from.data() + 1, to.data() + 3, 61), 0);
}

TEST_F(HostFunctions, FFTOfImpulses) {
  struct Complex {
    float Re, Im;
  };
  const double pi = std::acos(-1.0);
  for (bool inverse : {false, true}) {
    const EngineArray<Complex> in(8), out(9);
    in[0] = {1, 0};
    out[8] = {7, 7};
    Call("FFT", {P(in.data()), P(out.data()), I(8), I(inverse ? -1 : 0)});
    for (int k = 0; k < 8; ++k) {
      EXPECT_NEAR(out[k].Re, 1.0, 1e-6);
      EXPECT_NEAR(out[k].Im, 0.0, 1e-6);
    }
    in[0] = {0, 0};
    in[1] = {1, 0};
    Call("FFT", {P(in.data()), P(out.data()), I(8), I(inverse ? -1 : 0)});
    const double sign = inverse ? -1.0 : 1.0;
    for (int k = 0; k < 8; ++k) {
      EXPECT_NEAR(out[k].Re, std::cos(2 * pi * k / 8), 1e-6) << k;
      EXPECT_NEAR(out[k].Im, sign * std::sin(2 * pi * k / 8), 1e-6) << k;
    }
    EXPECT_EQ(out[8].Re, 7.0f) << "nothing past Count";
    // In place, the same transform.
    const EngineArray<Complex> same(8);
    same[1] = {1, 0};
    Call("FFT", {P(same.data()), P(same.data()), I(8), I(inverse ? -1 : 0)});
    for (int k = 0; k < 8; ++k) EXPECT_NEAR(same[k].Im, sign * std::sin(2 * pi * k / 8), 1e-6) << k;
  }
  // A count that is not a power of two writes nothing.
  const EngineArray<Complex> in(6), out(6);
  in[0] = {1, 0};
  for (int32_t bad : {6, 0, -8}) {
    Call("FFT", {P(in.data()), P(out.data()), I(bad), 0});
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

namespace {

// The permissions /proc/self/maps shows for the page holding Address ("rw-p",
// "---p"), or empty when nothing is mapped there.
std::string PagePermissions(const void* address) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  std::FILE* maps = std::fopen("/proc/self/maps", "r");
  if (maps == nullptr) return "?";
  char line[512];
  std::string found;
  while (std::fgets(line, sizeof line, maps) != nullptr) {
    unsigned long low = 0, high = 0;
    char permissions[8] = {};
    if (std::sscanf(line, "%lx-%lx %7s", &low, &high, permissions) == 3 && at >= low && at < high) {
      found = permissions;
      break;
    }
  }
  std::fclose(maps);
  return found;
}

}  // namespace

// A pointer the code keeps after freeing its block must fault, not write into
// whatever the system maps there next (another instrument's sample frames,
// the tracker's own heap, another module's blocks): every module's blocks
// lie in an arena of its own, kept until the song closes, and only that
// module's later blocks take a freed block's addresses, once it has gone
// round its arena.
TEST(HostMemoryPieces, FreedBlocksStayTheirModulesUntilTheSongCloses) {
  int song = 0, mine = 0, theirs = 0;
  struct Case {
    const char* What;
    std::size_t Bytes;
  };
  for (const Case& c : {Case{"a small block", 64}, Case{"a block of its own", 300000},
                        Case{"a block of 8 MB", std::size_t{8} << 20}}) {
    SCOPED_TRACE(c.What);
    auto* stale = static_cast<std::uint8_t*>(AllocateCodeHeapBlock(&song, &mine, c.Bytes));
    ASSERT_NE(stale, nullptr);
    EXPECT_EQ(PagePermissions(stale + c.Bytes), "---p") << "flush against an inaccessible page";
    FreeCodeHeapBlock(stale, c.Bytes);
    EXPECT_EQ(PagePermissions(stale), "---p");
    // Nothing else takes its addresses: not the system's next mappings, not
    // another module's blocks, not this module's next ones.
    float* frames = AllocateSampleFrames(c.Bytes / 8);
    ASSERT_NE(frames, nullptr);
    const auto* first = reinterpret_cast<std::uint8_t*>(frames);
    EXPECT_TRUE(stale + c.Bytes <= first || first + c.Bytes <= stale);
    FreeSampleFrames(frames);
    for (int k = 0; k < 300; ++k) {
      for (const void* owner : {&theirs, &mine}) {
        const std::size_t bytes = c.Bytes + 4096 * std::size_t(k);
        auto* block = static_cast<std::uint8_t*>(AllocateCodeHeapBlock(&song, owner, bytes));
        ASSERT_NE(block, nullptr);
        // (Its own module's go round its arenas, which grow by need, and
        // may take them again.)
        if (owner == &theirs || k < 3) {
          EXPECT_TRUE(stale + c.Bytes <= block || block + bytes <= stale) << k;
        }
        FreeCodeHeapBlock(block, bytes);
      }
    }
    EXPECT_EQ(PagePermissions(stale), "---p");
    const TCodeHeapPlace place = CodeHeapPlaceOf(reinterpret_cast<std::uintptr_t>(stale),
                                                 reinterpret_cast<std::uintptr_t>(stale) + 1);
    EXPECT_TRUE(place.Inside);
    EXPECT_EQ(place.Owner, &mine);
    EXPECT_EQ(place.Song, &song);
  }
  // A module that is gone leaves its arena to the song and to no one else.
  void* kept = AllocateCodeHeapBlock(&song, &theirs, 64);
  ASSERT_NE(kept, nullptr);
  ForgetCodeHeapOwner(&theirs);
  const auto at = reinterpret_cast<std::uintptr_t>(kept);
  EXPECT_EQ(CodeHeapPlaceOf(at, at + 1).Owner, nullptr);
  void* fresh = AllocateCodeHeapBlock(&song, &theirs, 64);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(CodeHeapPlaceOf(reinterpret_cast<std::uintptr_t>(fresh), reinterpret_cast<std::uintptr_t>(fresh) + 1).Owner,
            &theirs);
  FreeCodeHeapBlocks(&song);
  EXPECT_FALSE(CodeHeapPlaceOf(at, at + 1).Inside);
}

// Two modules getting and freeing blocks of many sizes in turn, past the
// song's small blocks on their own into shared slabs, and handing each
// other's blocks (live and freed) to the host functions: every attempt on
// the other's block is refused with the attempt's maker stopped, no block
// of one lies within a page of the other's, and every live block keeps
// what its owner wrote.
TEST_F(HostFunctions, ModulesFreeingIntoEachOtherHarmOnlyThemselves) {
  testsupport::GiveUpAfter guard(std::chrono::seconds(120), "ModulesFreeingIntoEachOtherHarmOnlyThemselves");
  TCodeData* other = codetest::MakeModule(false, image_);
  LinkCodeModule(song_.get(), other);
  ASSERT_TRUE(CodeModuleLinked(other));
  TCodeData* const modules[2] = {module_, other};
  const auto call = [&](int who, const char* name, std::vector<uint64_t> args, TCodeFaultNotice* notice = nullptr) {
    TCodeData* module = modules[who];
    void* entry = static_cast<uint8_t*>(module->LoadedImage->Memory) + offsets_.at(std::string("CODE$T$") + name);
    TCodeFaultNotice drained;
    while (CodeFaultNotices().Pop(drained)) {
    }
    uint64_t result = 0;
    const bool ok = CallCodeEntry(module, entry, 0, nullptr, args.data(), static_cast<uint32_t>(args.size()), true,
                                  &result);
    TCodeFaultNotice got{};
    EXPECT_EQ(CodeFaultNotices().Pop(got), !ok);
    if (notice != nullptr) *notice = got;
    if (!ok) LinkCodeModule(song_.get(), module);  // as a compile: it keeps its blocks
    return ok ? result : ~uint64_t{0};
  };
  struct Live {
    uint8_t* At;
    std::size_t Size;
    int Owner;
  };
  std::vector<Live> live;
  std::vector<Live> freed;
  const std::size_t sizes[] = {16, 64, 100, 4096, 5000, 65536, 300000};
  uint32_t random = 12345;
  const auto next = [&] { return random = random * 1664525u + 1013904223u; };
  for (int step = 0; step < 6000; ++step) {
    const int who = static_cast<int>(next() >> 31);
    if (live.size() < 2500 && (next() & 3) != 0) {
      const std::size_t size = sizes[(next() >> 8) % std::size(sizes)];
      auto* block = reinterpret_cast<uint8_t*>(call(who, "GETMEMORY", {I(static_cast<int32_t>(size))}));
      ASSERT_NE(block, nullptr);
      std::memset(block, 0x10 + who, size);
      live.push_back({block, size, who});
      continue;
    }
    if (live.empty()) continue;
    const std::size_t k = (next() >> 4) % live.size();
    const Live victim = live[k];
    TCodeFaultNotice notice{};
    if (victim.Owner != who) {
      // The other's block: a free, a zero fill and a copy out of it are refused.
      EXPECT_EQ(call(who, "FREEMEMORY", {P(victim.At)}, &notice), ~uint64_t{0});
      EXPECT_EQ(notice.Module, modules[who]);
      EXPECT_EQ(call(who, "ZEROMEMORY", {P(victim.At), I(1)}), ~uint64_t{0});
      continue;
    }
    EXPECT_NE(call(who, "FREEMEMORY", {P(victim.At)}), ~uint64_t{0});
    live.erase(live.begin() + static_cast<std::ptrdiff_t>(k));
    freed.push_back(victim);
    if ((next() & 7) == 0) {
      // Freed again, by its owner or the other: refused, the maker named.
      const int again = static_cast<int>(next() >> 31);
      EXPECT_EQ(call(again, "FREEMEMORY", {P(victim.At)}, &notice), ~uint64_t{0});
      EXPECT_EQ(notice.Module, modules[again]);
      EXPECT_EQ(call(again, "ZEROMEMORY", {P(victim.At), I(1)}), ~uint64_t{0});
    }
  }
  const std::size_t page = 4096;
  for (const Live& a : live) {
    for (std::size_t i = 0; i < a.Size; ++i) ASSERT_EQ(a.At[i], 0x10 + a.Owner) << "a block that kept its bytes";
    const TCodeHeapPlace place =
        CodeHeapPlaceOf(reinterpret_cast<std::uintptr_t>(a.At), reinterpret_cast<std::uintptr_t>(a.At) + a.Size);
    EXPECT_EQ(place.Owner, modules[a.Owner]);
  }
  // No block lies within a page of the other module's.
  std::vector<Live> sorted = live;
  std::sort(sorted.begin(), sorted.end(), [](const Live& a, const Live& b) { return a.At < b.At; });
  for (std::size_t i = 1; i < sorted.size(); ++i) {
    if (sorted[i].Owner == sorted[i - 1].Owner) continue;
    EXPECT_GE(sorted[i].At, sorted[i - 1].At + sorted[i - 1].Size + page);
  }
  for (const Live& a : live) EXPECT_NE(call(a.Owner, "FREEMEMORY", {P(a.At)}), ~uint64_t{0});
  UnlinkCodeModule(song_.get(), other);
}

namespace {

// Instrument 01 beside the forwarders: each sample of its voice is the sum
// of a global variable in its image (0.5), its instance data (0.25) and a
// block it got in Initialize (0.125), so a write into any of them changes
// what it plays.
const char kNeighbour[] = R"(
CODE$FUNCTION$INITIALIZE:
  push 64
  hostcall HOSTGETMEMORY
  mov [rel block], rax
  mov dword [rax], 0x3E000000
  ret 16
CODE$FUNCTION$INSTANCEINITIALIZE:
  mov dword [rsi], 0x3E800000
  ret 8
CODE$FUNCTION$INSTANCEPROCESS:
  mov rdi, [rsp+8]
  mov ecx, [rsp+16]
  add ecx, ecx
  movss xmm0, [rel level]
  addss xmm0, [rsi]
  mov rax, [rel block]
  addss xmm0, [rax]
.next:
  movss [rdi], xmm0
  add rdi, 4
  dec ecx
  jnz .next
  mov eax, 1
  ret 24
CODE$T$GLOBAL:
level: dd 0.5
align 8
CODE$T$BLOCK:
block: dq 0
CODE$INSTANCEDATASIZE: dd 64
)";

}  // namespace

// Every host function that takes a range, handed a piece of another module
// (its image, its instances, its voice buffers, its block) as source or as
// destination, refuses it: the caller is stopped and named, the piece keeps
// its bytes, and the neighbour plays what it plays alone.
TEST_F(HostFunctions, AnotherModulesPiecesAreRefusedAsSourceAndDestination) {
  const auto built = codetest::AssembleNasm(kNeighbour);
  ASSERT_TRUE(built);
  std::map<std::string, uint32_t> offsets;
  for (const auto& e : built->Exports) offsets[e.Name] = e.Offset;
  TCodeData* neighbour = codetest::MakeModule(true, built->Bytes());
  song_->Instruments[0].Type = kInstrumentCode;
  song_->Instruments[0].CodeData = neighbour;
  LinkCodeModule(song_.get(), neighbour);
  ASSERT_TRUE(CodeModuleLinked(neighbour));
  auto* const image = static_cast<uint8_t*>(neighbour->LoadedImage->Memory);
  uint8_t* const theirBlock = *reinterpret_cast<uint8_t**>(image + offsets.at("CODE$T$BLOCK"));
  ASSERT_NE(theirBlock, nullptr);
  const EngineArray<float> played(2 * 64);
  const auto render = [&] {
    EXPECT_EQ(CallInstanceProcess(neighbour, &song_->Channels[0], played.data(), 64, 1.0f), 1);
    return std::vector<float>(played.begin(), played.end());
  };
  const std::vector<float> alone = render();
  ASSERT_EQ(alone[0], 0.875f);
  auto* const mine = reinterpret_cast<uint8_t*>(Call("GETMEMORY", {I(64)}));
  ASSERT_NE(mine, nullptr);

  struct Piece {
    const char* What;
    uint8_t* At;
    const char* Named;  // in the notice's piece
  };
  const Piece pieces[] = {
      {"its global variable", image + offsets.at("CODE$T$GLOBAL"), "the image of instrument 01"},
      {"its instance data", neighbour->InstanceMemory + kCodeInstanceHeaderSize, "the instances of instrument 01"},
      {"the host's header of its instance", neighbour->InstanceMemory, "the instances of instrument 01"},
      {"the byte before its instances", neighbour->InstanceMemory - 1, "the instances of instrument 01"},
      {"its voice buffer", neighbour->VoiceBuffers, "the buffers of instrument 01"},
      {"its last voice buffer", neighbour->VoiceBuffers + 63 * neighbour->VoiceBufferStride,
       "the buffers of instrument 01"},
      {"its block", theirBlock, "a block of instrument 01"},
  };
  // Argument slots: kTheirs and kMine stand for the two pointers.
  constexpr int64_t kTheirs = -1, kMine = -2;
  struct Use {
    const char* What;
    const char* Entry;
    std::vector<int64_t> Slots;
  };
  const Use uses[] = {
      {"a zero fill of it", "ZEROMEMORY", {kTheirs, 4}},
      {"a copy out of it", "COPYMEMORY", {kTheirs, kMine, 4}},
      {"a copy into it", "COPYMEMORY", {kMine, kTheirs, 4}},
      {"a copy within it", "COPYMEMORY", {kTheirs, kTheirs, 4}},
      {"an FFT of it", "FFT", {kTheirs, kMine, 1, 0}},
      {"an FFT into it", "FFT", {kMine, kTheirs, 1, 1}},
      {"a denormal clean-up in it", "KILLDENORMAL", {kTheirs}},
  };
  for (const Piece& piece : pieces) {
    for (const Use& use : uses) {
      SCOPED_TRACE(std::string(use.What) + ", " + piece.What);
      Relink();
      uint8_t before[8];
      std::memcpy(before, piece.At, sizeof before);
      TCodeFaultNotice notice{};
      std::vector<uint64_t> args;
      for (const int64_t slot : use.Slots)
        args.push_back(slot == kTheirs ? P(piece.At) : slot == kMine ? P(mine) : I(int32_t(slot)));
      EXPECT_FALSE(RawCall(use.Entry, args, &notice));
      EXPECT_TRUE(CodeModuleFaulted(module_)) << "the caller is stopped";
      EXPECT_EQ(notice.Module, module_) << "and named";
      EXPECT_EQ(notice.Kind, TCodeFaultKind::ForeignBlock);
      EXPECT_EQ(std::string(notice.Piece), std::string("a range over ") + piece.Named);
      EXPECT_EQ(std::memcmp(before, piece.At, sizeof before), 0) << "the piece keeps its bytes";
      EXPECT_FALSE(CodeModuleFaulted(neighbour));
    }
    Relink();
    TCodeFaultNotice notice{};
    EXPECT_FALSE(RawCall("FREEMEMORY", {P(piece.At)}, &notice)) << piece.What;
    EXPECT_EQ(notice.Module, module_);
  }
  // Its own pieces stay its to use: a copy of its own block, a zero fill of
  // its own instances.
  Relink();
  EXPECT_TRUE(RawCall("COPYMEMORY", {P(mine), P(mine + 32), I(32)}));
  EXPECT_TRUE(RawCall("ZEROMEMORY", {P(module_->InstanceMemory), I(16)}));
  EXPECT_FALSE(CodeModuleFaulted(neighbour));
  EXPECT_EQ(render(), alone) << "the neighbour plays on as it plays alone";
  {
    Relink();
    TCodeFaultNotice notice{};
    ASSERT_FALSE(RawCall("ZEROMEMORY", {P(image + offsets.at("CODE$T$GLOBAL")), I(4)}, &notice));
    EXPECT_EQ(CodeFaultNoticeText(0, notice),
              "The global code handed a host function a range over the image of instrument 01 and is stopped until "
              "it is compiled again.");
  }
  Relink();
  EXPECT_TRUE(RawCall("FREEMEMORY", {P(mine)}));
  UnlinkCodeModule(song_.get(), song_->Instruments[0].CodeData);
}

// Placement: 510 blocks of 16 bytes kept between 2 MiB blocks got and
// freed leave no gap for a large block in the module's first arena; a
// request within its share still succeeds, in an arena of its own module,
// and every freed block's addresses stay inaccessible.
TEST_F(HostFunctions, ARequestWithinTheShareSucceedsWhateverWasKeptBetweenBlocks) {
  testsupport::GiveUpAfter guard(std::chrono::seconds(120), "ARequestWithinTheShareSucceeds");
  for (const int32_t large : {64 << 20, (255 << 20) - 4096}) {
    SCOPED_TRACE(large);
    TCodeData* module = codetest::MakeModule(false, image_);
    LinkCodeModule(song_.get(), module);
    ASSERT_TRUE(CodeModuleLinked(module));
    std::swap(module, module_);
    std::vector<uint8_t*> kept, freed;
    for (int k = 0; k < 510; ++k) {
      kept.push_back(reinterpret_cast<uint8_t*>(Call("GETMEMORY", {I(16)})));
      ASSERT_NE(kept.back(), nullptr);
      std::memset(kept.back(), k & 0xFF, 16);
      freed.push_back(reinterpret_cast<uint8_t*>(Call("GETMEMORY", {I(2 << 20)})));
      ASSERT_NE(freed.back(), nullptr);
      Call("FREEMEMORY", {P(freed.back())});
    }
    const std::size_t arenas = CodeHeapArenaCount(song_.get(), module_);
    ASSERT_LE(arenas, 1 + kCodeHeapGrowingArenas);
    auto* block = reinterpret_cast<uint8_t*>(Call("GETMEMORY", {I(large)}));
    ASSERT_NE(block, nullptr) << "a request within the share";
    EXPECT_LE(CodeHeapArenaCount(song_.get(), module_), arenas + 1);
    block[0] = 1;
    block[large - 1] = 1;
    EXPECT_EQ(PagePermissions(block + large), "---p");
    const auto at = reinterpret_cast<std::uintptr_t>(block);
    EXPECT_EQ(CodeHeapPlaceOf(at, at + std::size_t(large)).Owner, module_);
    for (int k = 0; k < 510; ++k) {
      for (int i = 0; i < 16; ++i) ASSERT_EQ(kept[k][i], k & 0xFF);
      EXPECT_EQ(PagePermissions(freed[k]), "---p") << k;
    }
    // Later 2 MiB blocks take its arenas' gaps again, not one more arena.
    const std::size_t withLarge = CodeHeapArenaCount(song_.get(), module_);
    for (int k = 0; k < (large == 64 << 20 ? 8 : 0); ++k) {
      auto* more = reinterpret_cast<uint8_t*>(Call("GETMEMORY", {I(2 << 20)}));
      ASSERT_NE(more, nullptr);
      Call("FREEMEMORY", {P(more)});
    }
    EXPECT_EQ(CodeHeapArenaCount(song_.get(), module_), withLarge);
    Call("FREEMEMORY", {P(block)});
    for (uint8_t* k : kept) Call("FREEMEMORY", {P(k)});
    std::swap(module, module_);
    UnlinkCodeModule(song_.get(), module);
  }
}

namespace {

// The address space this process has mapped, in bytes (VmSize).
std::size_t MappedBytes() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return 0;
  char line[256];
  std::size_t kilobytes = 0;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::sscanf(line, "VmSize: %zu kB", &kilobytes) == 1) break;
  }
  std::fclose(status);
  return kilobytes << 10;
}

}  // namespace

using HostFunctionsDeathTest = HostFunctions;

// Under a limit on the address space (as `ulimit -v` sets), a module whose
// heap cannot have the address space of an arena gets nil and is told once,
// named, with what it asked for; it is not stopped, and once the limit is
// lifted it gets its block. Each case runs in a process of its own, whose
// limit binds nothing else.
TEST_F(HostFunctionsDeathTest, AnAddressSpaceTheSystemRefusesIsTold) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* What;
    bool Kept;  // a block of 16 bytes kept before the limit
    int32_t Asked;
    std::size_t Reservation;  // of the arena refused
    const char* Told;
  };
  for (const Case c :
       {Case{"the module's first block", false, 16, CodeHeapArenaReservation(kCodeHeapFirstArenaBytes),
             "16 bytes, and the 5,308,416 bytes (5.062 MiB)"},
        // Told with the least arena that holds it (where four times the
        // block is not had, that is tried before the block is refused).
        Case{"a block that needs a second arena", true, 128 << 20, CodeHeapArenaReservation(std::size_t{256} << 20),
             "134,217,728 bytes (128 MiB), and the 269,549,568 bytes (257.1 MiB)"}}) {
    SCOPED_TRACE(c.What);
    EXPECT_EXIT(
        {
          alarm(120);  // a hang ends the child, and fails the test
          const auto call = [&](const char* name, uint64_t arg) {
            uint64_t result = 0;
            void* entry = static_cast<uint8_t*>(module_->LoadedImage->Memory) + offsets_.at(name);
            if (!CallCodeEntry(module_, entry, 0, nullptr, &arg, 1, true, &result)) _exit(10);
            return reinterpret_cast<void*>(result);
          };
          const auto get = [&](int32_t bytes) { return call("CODE$T$GETMEMORY", I(bytes)); };
          if (c.Kept && get(16) == nullptr) _exit(11);
          TCodeFaultNotice notice{};
          while (CodeFaultNotices().Pop(notice)) {
          }
          rlimit unlimited{};
          if (getrlimit(RLIMIT_AS, &unlimited) != 0) _exit(13);
          rlimit limited = unlimited;
          // All the limit leaves is kept for the tracker: no arena is had.
          KeepAddressSpaceForTheTracker(std::size_t{256} << 20);
          limited.rlim_cur = MappedBytes() + (std::size_t{256} << 20);
          if (setrlimit(RLIMIT_AS, &limited) != 0) _exit(14);
          const bool refused = get(c.Asked) == nullptr;
          const bool refusedAgain = get(c.Asked) == nullptr;
          const bool told = CodeFaultNotices().Pop(notice);
          TCodeFaultNotice again{};
          const bool toldAgain = CodeFaultNotices().Pop(again);
          if (setrlimit(RLIMIT_AS, &unlimited) != 0) _exit(15);
          if (!refused || !refusedAgain) _exit(16);
          if (!told || toldAgain) _exit(17);
          if (notice.Kind != TCodeFaultKind::NoAddressSpace || notice.Module != module_) _exit(18);
          if (notice.Size != std::uint64_t(c.Asked) || notice.Bound != c.Reservation) _exit(19);
          if (CodeModuleFaulted(module_)) _exit(20);
          song_->Instruments[6].CodeData = module_;
          const std::string text = CodeFaultNoticeText(CodeModuleOwner(song_.get(), module_), notice);
          song_->Instruments[6].CodeData = nullptr;
          const std::string expected =
              std::string("The code of instrument 07 asked HostGetMemory for ") + c.Told +
              " of address space its blocks would be placed in could not be had (a limit on the program's address "
              "space?); it got nil, and plays on.";
          if (text != expected) {
            std::fprintf(stderr, "%s\n", text.c_str());
            _exit(21);
          }
          if (get(c.Asked) == nullptr) _exit(22);
          _exit(0);
        },
        testing::ExitedWithCode(0), "");
  }
}
