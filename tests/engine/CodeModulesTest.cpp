// Code modules linked from x86-64 code written in nasm syntax: entry
// binding, the order of the link, reset and unlink calls, instance headers,
// and faults.
#include "engine/CodeMemory.h"
#include "engine/CodeModules.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "CodeTestSupport.h"
#include "SongFixture.h"
#include "engine/CodeImage.h"
#include "engine/CodeMemory.h"
#include "engine/MixerWorkers.h"
#include "engine/MorvandeliskEngine.h"
#include "engine/Render.h"
#include "platform/Thread.h"
#include "support/TestSupport.h"

extern "C" const char* __asan_default_options() { return "allow_user_segv_handler=1"; }

using namespace morvandelisk;

namespace {

static_assert(offsetof(TPlaybackChannel, Index) == 24, "the nasm routines read the record number there");

// log ID: appends (ID, EBX) to a log kept in the song's channel data area 0.
const char kLogMacro[] = R"(
%macro log 1
  push 0
  hostcall HOSTGETCHANNELDATA
  mov rcx, [rax]
  mov dword [rax + 8 + rcx*8], %1
  mov dword [rax + 12 + rcx*8], ebx
  inc qword [rax]
%endmacro
)";

const char kInstrument[] = R"(
code$function$initialize:               ; spelled in lower case on purpose
  mov ebx, [rsp+8]
  add ebx, [rsp+16]
  log 'I'
  ret 16
CODE$FUNCTION$DEINITIALIZE:
  xor ebx, ebx
  log 'D'
  ret
CODE$FUNCTION$RESET:
  xor ebx, ebx
  log 'R'
  ret
CODE$FUNCTION$INSTANCEINITIALIZE:
  mov ebx, [rsp+8]
  log 'i'
  ret 8
CODE$FUNCTION$INSTANCEDEINITIALIZE:
  mov rax, [rsi-8]
  mov ebx, [rax+24]
  log 'd'
  ret
CODE$FUNCTION$INSTANCERESET:
  mov rax, [rsi-8]
  mov ebx, [rax+24]
  log 'r'
  ret
CODE$FUNCTION$INSTANCENOTEON:
  mov eax, [rsp+8]
  mov [rsi], eax
  mov eax, [rsp+16]
  mov [rsi+4], eax
  ret 16
CODE$FUNCTION$INSTANCENOTEOFF:
  mov dword [rsi+8], 1
  ret
CODE$FUNCTION$INSTANCEPROCESS:          ; fills the buffer with the phase increment, returns the note
  mov rdi, [rsp+8]
  mov ecx, [rsp+16]
  add ecx, ecx
  mov eax, [rsp+24]
  rep stosd
  mov eax, [rsi]
  ret 24
CODE$FUNCTION$PROCESS:                  ; not an instrument's entry
  ud2
CODE$FUNCTION$SAMPLEPROCESS:
  mov eax, 1234
  ret 8
CODE$INSTANCEDATASIZE: dd 16
)";

const char kGlobal[] = R"(
CODE$FUNCTION$RESET:
  mov ebx, 1
  log 'R'
  ret
CODE$FUNCTION$INSTANCEPROCESS:          ; not a global module's entry
  ud2
CODE$FUNCTION$PROCESS:                  ; the list and the frame count to area 2 (in the mix they
  push 2                                ; would be values past the output bound)
  hostcall HOSTGETCHANNELDATA
  mov rcx, [rsp+16]
  mov [rax], rcx
  mov ecx, [rsp+24]
  mov [rax+8], ecx
  ret 24
CODE$FUNCTION$PROCESSPATTERNNOTE:       ; copies its nine arguments and the header's record number to area 1
  push 1
  hostcall HOSTGETCHANNELDATA
  xor ecx, ecx
.copy:
  mov edx, [rsp + 8 + rcx*8]
  mov [rax + rcx*4], edx
  inc ecx
  cmp ecx, 9
  jb .copy
  mov rcx, [rsi-8]
  mov ecx, [rcx+24]
  mov [rax+36], ecx
  ret 72
CODE$INSTANCEDATASIZE: dd 0
)";

struct LogEntry {
  char Id;
  int32_t Value;
  bool operator==(const LogEntry&) const = default;
};

std::vector<LogEntry> TakeLog(TSongEngine* song) {
  std::vector<LogEntry> log;
  uint8_t* area = song->ChannelDataAreas[0];
  uint64_t count;
  std::memcpy(&count, area, 8);
  for (uint64_t i = 0; i < count; ++i) {
    int32_t id, value;
    std::memcpy(&id, area + 8 + i * 8, 4);
    std::memcpy(&value, area + 12 + i * 8, 4);
    log.push_back({static_cast<char>(id), value});
  }
  std::memset(area, 0, 8);
  return log;
}

std::vector<LogEntry> Sequence(char id, int from, int to) {
  std::vector<LogEntry> v;
  for (int i = from; i <= to; ++i) v.push_back({id, i});
  return v;
}

std::vector<LogEntry> Join(std::initializer_list<std::vector<LogEntry>> parts) {
  std::vector<LogEntry> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

std::vector<uint8_t> Assemble(const std::string& source) {
  auto b = codetest::AssembleNasm(std::string(kLogMacro) + source);
  return b ? b->Bytes() : std::vector<uint8_t>{};
}

TCodeInstanceHeader Header(TCodeData* m, int instance) {
  TCodeInstanceHeader h;
  std::memcpy(&h, m->InstanceMemory + instance * m->InstanceStride, sizeof h);
  return h;
}

uint8_t* Data(TCodeData* m, int instance) {
  return m->InstanceMemory + instance * m->InstanceStride + kCodeInstanceHeaderSize;
}

TEST(CodeModules, InstrumentLinksResetsAndUnlinksInOrder) {
  MORVANDELISK_REQUIRE_TOOL("nasm");
  auto song = codetest::MakeSong();
  const std::vector<uint8_t> image = Assemble(kInstrument);
  ASSERT_FALSE(image.empty());
  TCodeData* m = codetest::MakeModule(true, image);
  LinkCodeModule(song.get(), m);
  ASSERT_TRUE(CodeModuleLinked(m));
  EXPECT_EQ(m->InstanceCount, 65);
  EXPECT_EQ(m->InstanceDataSize, 16);
  EXPECT_EQ(m->InstanceStride, 32);
  EXPECT_NE(m->ProcInitialize, nullptr);
  EXPECT_NE(m->SampleProcProcess, nullptr);
  EXPECT_EQ(m->GlobalProcProcess, nullptr);
  EXPECT_EQ(TakeLog(song.get()), Join({{{'I', 88200}}, Sequence('i', 0, 63)}));
  EXPECT_EQ(Header(m, 64).Song, SongRecordView(song.get()));
  EXPECT_EQ(Header(m, 64).Channel, nullptr);
  EXPECT_EQ(Header(m, 5).Song, SongRecordView(song.get()));
  EXPECT_EQ(Header(m, 5).Channel, &SongRecordView(song.get())->Channels[5]);

  Data(m, 7)[3] = 0xAA;
  ResetCodeModule(song.get(), m);
  EXPECT_EQ(Data(m, 7)[3], 0);
  EXPECT_EQ(TakeLog(song.get()), Join({{{'R', 0}}, Sequence('r', 0, 63)}));

  TPlaybackChannel* c5 = &song->Channels[5];
  CallInstanceNoteOn(m, c5, 60, 48);
  EXPECT_EQ(Data(m, 5)[0], 60);
  EXPECT_EQ(Data(m, 5)[4], 48);
  float buffer[8] = {};
  EXPECT_EQ(CallInstanceProcess(m, c5, buffer, 4, 0.25f), 60);
  for (float f : buffer) EXPECT_EQ(f, 0.25f);

  // A voice moving to its background copy takes its whole slot along.
  CopyCodeInstance(m, 5, 37);
  EXPECT_EQ(Data(m, 37)[0], 60);
  CallInstanceNoteOff(m, &song->Channels[37]);
  EXPECT_EQ(Data(m, 37)[8], 1);
  EXPECT_EQ(Data(m, 5)[8], 0);
  EXPECT_EQ(Header(m, 37).Channel, &SongRecordView(song.get())->Channels[37]);
  EXPECT_EQ(CallSampleProcess(m, song.get(), nullptr, 0, 0), 1234);

  // Linking again runs the old code's deinitializers first.
  LinkCodeModule(song.get(), m);
  EXPECT_EQ(TakeLog(song.get()), Join({Sequence('d', 0, 63), {{'D', 0}, {'I', 88200}}, Sequence('i', 0, 63)}));

  UnlinkCodeModule(song.get(), m);
  EXPECT_EQ(m, nullptr);
  EXPECT_EQ(TakeLog(song.get()), Join({Sequence('d', 0, 63), {{'D', 0}}}));
}

TEST(CodeModules, GlobalModuleBindsItsOwnEntriesByFullAndCompactNames) {
  MORVANDELISK_REQUIRE_TOOL("nasm");
  auto song = codetest::MakeSong();
  const std::vector<uint8_t> full = Assemble(kGlobal);
  ASSERT_FALSE(full.empty());
  void* out = nullptr;
  int32_t size = 0;
  WriteCompactCodeImage(full.data(), static_cast<int32_t>(full.size()), out, size, CodeSymbolId);
  const std::vector<uint8_t> compact(static_cast<uint8_t*>(out), static_cast<uint8_t*>(out) + size);
  std::free(out);
  ASSERT_LT(compact.size(), full.size());

  for (const auto* image : {&full, &compact}) {
    TCodeData* m = codetest::MakeModule(false, *image);
    LinkCodeModule(song.get(), m);
    ASSERT_TRUE(CodeModuleLinked(m));
    EXPECT_EQ(m->InstanceCount, 1);
    EXPECT_EQ(m->InstanceDataSize, 0);
    EXPECT_EQ(m->InstanceStride, 16);
    EXPECT_EQ(m->SynthProcInstanceProcess, nullptr);
    EXPECT_TRUE(TakeLog(song.get()).empty());

    ResetCodeModule(song.get(), m);
    EXPECT_EQ(TakeLog(song.get()), (std::vector<LogEntry>{{'R', 1}}));

    std::vector<float> output(2 * 77);
    float channel[2 * 77] = {};
    float* buffers[32] = {};
    buffers[5] = channel;
    ASSERT_TRUE(CallProcess(m, song.get(), output.data(), buffers, 77));
    // The code gets a copy of the list, of buffers of its own.
    float** passed;
    std::memcpy(&passed, song->ChannelDataAreas[2], 8);
    EXPECT_NE(passed, buffers);
    for (int c = 0; c < 32; ++c) EXPECT_EQ(passed[c] == nullptr, c != 5) << c;
    EXPECT_NE(passed[5], channel);
    int32_t frames;
    std::memcpy(&frames, static_cast<std::uint8_t*>(song->ChannelDataAreas[2]) + 8, 4);
    EXPECT_EQ(frames, 77);

    CallProcessPatternNote(m, &song->Channels[3], 1, 2, 3, 3, -5, 6, 7, 8, 9);
    int32_t got[10];
    std::memcpy(got, song->ChannelDataAreas[1], sizeof got);
    EXPECT_EQ(std::vector<int32_t>(got, got + 10), (std::vector<int32_t>{1, 2, 3, 3, -5, 6, 7, 8, 9, 3}));
    EXPECT_EQ(Header(m, 0).Channel, &SongRecordView(song.get())->Channels[3]);
    UnlinkCodeModule(song.get(), m);
  }
}

TEST(CodeModules, ModulesWithoutALoadableImageStayUnlinked) {
  auto song = codetest::MakeSong();
  TCodeData* empty = CreateCodeModule(kTrue, "", 1);
  LinkCodeModule(song.get(), empty);
  EXPECT_FALSE(CodeModuleLinked(empty));
  EXPECT_EQ(empty->InstanceCount, 65);
  ResetCodeModule(song.get(), empty);
  EXPECT_EQ(CallInstanceProcess(empty, &song->Channels[0], nullptr, 0, 0.0f), 1);
  EXPECT_FALSE(CallProcess(empty, song.get(), nullptr, nullptr, 0));
  UnlinkCodeModule(song.get(), empty);

  codetest::TRIBuilder huge;
  huge.Image.assign(4, 0);
  codetest::PutU32(huge.Image, 0, kMaxInstanceDataSize + 1);
  huge.Exports = {{"CODE$INSTANCEDATASIZE", 0}};
  const std::vector<uint8_t> garbage = {'T', 'R', 'I', 0, 1, 2};
  for (const auto& image : {huge.Bytes(), garbage}) {
    TCodeData* m = codetest::MakeModule(true, image);
    LinkCodeModule(song.get(), m);
    EXPECT_FALSE(CodeModuleLinked(m));
    EXPECT_EQ(m->Song, nullptr);
    EXPECT_EQ(m->InstanceDataSize, 0);
    UnlinkCodeModule(song.get(), m);
  }
}

const char kFaulty[] = R"(
CODE$FUNCTION$INSTANCENOTEON:
  xor eax, eax
  mov eax, [rax]
  ret 16
CODE$FUNCTION$INSTANCENOTEOFF:
  mov rax, [rsi-8]
  mov ebx, [rax+24]
  log 'o'
  ret
CODE$FUNCTION$INSTANCEPROCESS:
  mov rdi, [rsp+8]
  mov dword [rdi], 0x3F800000
  xor edx, edx
  xor ecx, ecx
  div ecx
  ret 24
)";

void DrainFaultNotices() {
  TCodeFaultNotice n;
  while (CodeFaultNotices().Pop(n)) {
  }
}

TEST(CodeModuleFaults, MarkTheModuleAndSpareEverythingElse) {
  MORVANDELISK_REQUIRE_TOOL("nasm");
  auto song = codetest::MakeSong();
  const std::vector<uint8_t> faulty = Assemble(kFaulty), good = Assemble(kInstrument);
  ASSERT_FALSE(faulty.empty() || good.empty());
  TCodeData* bad = codetest::MakeModule(true, faulty);
  TCodeData* fine = codetest::MakeModule(true, good);
  LinkCodeModule(song.get(), bad);
  LinkCodeModule(song.get(), fine);
  TakeLog(song.get());
  DrainFaultNotices();

  TPlaybackChannel* c2 = &song->Channels[2];
  CallInstanceNoteOff(bad, c2);
  EXPECT_EQ(TakeLog(song.get()), (std::vector<LogEntry>{{'o', 2}}));
  CallInstanceNoteOn(bad, c2, 60, 64);
  EXPECT_TRUE(CodeModuleFaulted(bad));
  TCodeFaultNotice notice{};
  ASSERT_TRUE(CodeFaultNotices().Pop(notice));
  EXPECT_EQ(notice.Module, bad);
  EXPECT_EQ(notice.Signal, SIGSEGV);
  EXPECT_FALSE(CodeFaultNotices().Pop(notice)) << "one notice per fault";

  // No further call reaches the faulted code; other modules play on.
  CallInstanceNoteOff(bad, c2);
  EXPECT_TRUE(TakeLog(song.get()).empty());
  EXPECT_EQ(CallInstanceProcess(bad, c2, nullptr, 0, 0.0f), 1);
  CallInstanceNoteOn(fine, c2, 61, 64);
  float buffer[4];
  EXPECT_EQ(CallInstanceProcess(fine, c2, buffer, 2, 0.5f), 61);

  // Linked anew, the code runs again; a fault on a mixer worker thread ends
  // the voice with silence.
  LinkCodeModule(song.get(), bad);
  EXPECT_FALSE(CodeModuleFaulted(bad));
  int32_t result = -1;
  float voice[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  platform::Thread worker;
  ASSERT_TRUE(worker.Start([&] { result = CallInstanceProcess(bad, c2, voice, 4, 0.5f); }));
  worker.Join();
  EXPECT_EQ(result, 0);
  for (float f : voice) EXPECT_EQ(f, 0.0f);
  EXPECT_TRUE(CodeModuleFaulted(bad));
  ASSERT_TRUE(CodeFaultNotices().Pop(notice));
  EXPECT_EQ(notice.Signal, SIGFPE);

  UnlinkCodeModule(song.get(), bad);
  UnlinkCodeModule(song.get(), fine);
}

// Slips that write a little past what the engine handed the code (a loop
// to <= instead of <): past its instance data, past the frames it was asked
// to render, past the frames of a generated sample. Each faults in the code
// and stops its module, and nothing of the engine's is written: once such
// writes reached the next channel's record or the allocator's and the
// tracker died later.
const char kInitializeSlip[] = R"(
CODE$FUNCTION$INITIALIZE:               ; clears 32 bytes where it has 16
  mov rdi, rsi
  mov ecx, 8
  mov eax, -1
  rep stosd
  ret 16
CODE$INSTANCEDATASIZE: dd 16
)";

const char kSlips[] = R"(
CODE$FUNCTION$INSTANCEPROCESS:          ; renders two frames more than asked
  mov rdi, [rsp+8]
  mov ecx, [rsp+16]
  add ecx, 2
  add ecx, ecx
  mov eax, 0x3F800000
  rep stosd
  mov eax, 1
  ret 24
CODE$FUNCTION$SAMPLEPROCESS:            ; announces one frame, writes a thousand
  mov rdi, [rsp+8]
  mov eax, 1
  test rdi, rdi
  jz .count
  mov ecx, 2000
  mov eax, 0x3F000000
  rep stosd
.count:
  ret 8
CODE$INSTANCEDATASIZE: dd 16
)";

TEST(CodeModuleFaults, SlipsPastTheirMemoryStopOnlyTheirModule) {
  MORVANDELISK_REQUIRE_TOOL("nasm");
  auto song = codetest::MakeSong();
  const std::vector<uint8_t> initialize = Assemble(kInitializeSlip), slips = Assemble(kSlips),
                             good = Assemble(kInstrument);
  ASSERT_FALSE(initialize.empty() || slips.empty() || good.empty());
  DrainFaultNotices();
  TCodeFaultNotice notice{};

  // Initialize runs on the global instance, the last: past it lies no
  // other instance.
  TCodeData* first = codetest::MakeModule(true, initialize);
  LinkCodeModule(song.get(), first);
  EXPECT_TRUE(CodeModuleFaulted(first));
  ASSERT_TRUE(CodeFaultNotices().Pop(notice));
  EXPECT_EQ(notice.Signal, SIGSEGV);
  UnlinkCodeModule(song.get(), first);

  // A whole chunk and two frames more: the next channel's record stays as
  // it was, the voice is silent, the other instrument plays on.
  TCodeData* m = codetest::MakeModule(true, slips);
  LinkCodeModule(song.get(), m);
  TPlaybackChannel* c4 = &song->Channels[4];
  const TPlaybackChannel before = song->Channels[5];
  EXPECT_EQ(CallInstanceProcess(m, c4, c4->Voice, kRenderChunkFrames, 0.0f), 0);
  EXPECT_EQ(std::memcmp(&before, &song->Channels[5], sizeof before), 0);
  for (const float f : c4->Voice) ASSERT_EQ(f, 0.0f);
  ASSERT_TRUE(CodeFaultNotices().Pop(notice));
  EXPECT_EQ(notice.Module, m);
  TCodeData* fine = codetest::MakeModule(true, good);
  LinkCodeModule(song.get(), fine);
  CallInstanceNoteOn(fine, c4, 62, 64);
  EXPECT_EQ(CallInstanceProcess(fine, c4, c4->Voice, kRenderChunkFrames, 0.5f), 62);
  EXPECT_EQ(c4->Voice[2 * kRenderChunkFrames - 1], 0.5f);

  // A generated sample: the frames it announced are what it has; the bytes
  // after them are untouched.
  LinkCodeModule(song.get(), m);
  ASSERT_EQ(CallSampleProcess(m, song.get(), nullptr, 0, 0), 1);
  std::vector<float> frames(64, 7.0f);
  std::fill_n(frames.begin(), 4, 0.0f);
  EXPECT_EQ(CallSampleProcess(m, song.get(), frames.data(), 2 * sizeof(float), 4 * sizeof(float)), 0);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(frames[i], 0.5f);
  for (int i = 2; i < 4; ++i) EXPECT_EQ(frames[i], 0.0f) << "beyond the frames kept";
  for (int i = 4; i < 64; ++i) ASSERT_EQ(frames[i], 7.0f) << i;
  ASSERT_TRUE(CodeFaultNotices().Pop(notice));
  EXPECT_EQ(notice.Module, m);
  UnlinkCodeModule(song.get(), m);
  UnlinkCodeModule(song.get(), fine);
}

// What the global Process does to a channel's buffer in place stays that
// channel's output (the scopes show it), though it works on a copy.
TEST(CodeModules, TheGlobalMixChangesChannelsInPlace) {
  MORVANDELISK_REQUIRE_TOOL("nasm");
  auto song = codetest::MakeSong();
  const std::vector<uint8_t> image = Assemble(R"(
CODE$FUNCTION$PROCESS:                  ; doubles channel 5 in place
  mov rax, [rsp+16]
  mov rdi, [rax+5*8]
  mov ecx, [rsp+24]
  add ecx, ecx
.double:
  movss xmm0, [rdi]
  addss xmm0, xmm0
  movss [rdi], xmm0
  add rdi, 4
  dec ecx
  jnz .double
  ret 24
CODE$INSTANCEDATASIZE: dd 0
)");
  ASSERT_FALSE(image.empty());
  TCodeData* m = codetest::MakeModule(false, image);
  LinkCodeModule(song.get(), m);
  ASSERT_TRUE(CodeModuleLinked(m));
  float channel[2 * 100];
  for (int k = 0; k < 200; ++k) channel[k] = float(k);
  float* buffers[32] = {};
  buffers[5] = channel;
  std::vector<float> output(2 * 100);
  ASSERT_TRUE(CallProcess(m, song.get(), output.data(), buffers, 100));
  for (int k = 0; k < 200; ++k) ASSERT_EQ(channel[k], 2.0f * float(k)) << k;
  UnlinkCodeModule(song.get(), m);
}

// The global Process one step off: it clears the entry before the list
// (the song's pointers to its code lie there) and writes in front of a
// channel's buffer (its record's fields lie there). Both land in copies of
// its own or in memory that faults; the song and the channel stay as they
// were.
TEST(CodeModuleFaults, TheGlobalMixOneStepOffSparesTheSong) {
  MORVANDELISK_REQUIRE_TOOL("nasm");
  auto song = codetest::MakeSong();
  const std::vector<uint8_t> image = Assemble(R"(
CODE$FUNCTION$PROCESS:
  mov rax, [rsp+16]
  mov qword [rax-8], 0
  mov qword [rax-16], 0
  mov rdi, [rax+5*8]
  mov dword [rdi-64], 0x3E800000
  ret 24
CODE$INSTANCEDATASIZE: dd 0
)");
  ASSERT_FALSE(image.empty());
  DrainFaultNotices();
  TCodeData* m = codetest::MakeModule(false, image);
  LinkCodeModule(song.get(), m);
  ASSERT_TRUE(CodeModuleLinked(m));
  for (int c = 0; c < kSongChannels; ++c) song->ChannelBuffers[c] = song->Channels[c].Output;
  TCodeData* const global = song->GlobalCode;
  TCodeData* const shared = song->SharedCode;
  const TPlaybackChannel before = song->Channels[5];
  std::vector<float> output(2 * kRenderChunkFrames, 1.0f);
  EXPECT_FALSE(CallProcess(m, song.get(), output.data(), song->ChannelBuffers, kRenderChunkFrames));
  EXPECT_EQ(song->GlobalCode, global);
  EXPECT_EQ(song->SharedCode, shared);
  EXPECT_EQ(std::memcmp(&before, &song->Channels[5], sizeof before), 0);
  for (const float f : output) ASSERT_EQ(f, 0.0f);
  TCodeFaultNotice notice{};
  ASSERT_TRUE(CodeFaultNotices().Pop(notice));
  EXPECT_EQ(notice.Module, m);
  UnlinkCodeModule(song.get(), m);
}

// The slips a composer makes most (a delay line in a channel's data area
// wrapped one step late, an index one before the first area, a global table
// filled past its end, a local array filled past its end or far below the
// stack) fault in the module that made them: it is stopped and named, and
// neither the song record nor another module's image changes.
TEST(CodeModules, WritesPastTheCodesMemoryStopTheModuleThatMadeThem) {
  MORVANDELISK_REQUIRE_TOOL("nasm");
  struct Slip {
    const char* What;
    const char* Body;  // Initialize's, before its RET
    TCodeFaultKind Kind;
  };
  const Slip slips[] = {
      {"past the last channel data area", "push 31\n hostcall HOSTGETCHANNELDATA\n mov dword [rax + 65536], -1",
       TCodeFaultKind::Fault},
      {"from one channel's data area into the next",
       "push 3\n hostcall HOSTGETCHANNELDATA\n mov dword [rax + 65536 + 8], -1", TCodeFaultKind::Fault},
      {"before the first channel data area", "push 0\n hostcall HOSTGETCHANNELDATA\n mov dword [rax - 4], -1",
       TCodeFaultKind::Fault},
      {"a global table filled 8 KiB past its end",
       "lea rdi, [rel TABLE]\n mov ecx, 1024 + 2048\n mov eax, -1\n rep stosd", TCodeFaultKind::Fault},
      {"a local array filled up past the call's arguments",
       "sub rsp, 4096\n mov rdi, rsp\n mov ecx, 8192\n mov eax, -1\n rep stosd", TCodeFaultKind::Fault},
      {"a local array of 9 MiB", "sub rsp, 9 << 20\n mov dword [rsp], -1\n add rsp, 9 << 20",
       TCodeFaultKind::StackExhausted},
  };
  const std::vector<uint8_t> neighbourImage = Assemble(R"(
CODE$FUNCTION$INITIALIZE:
  ret 16
CODE$INSTANCEDATASIZE: dd 0
ALIGN 16
MARKS: times 4096 db 0x5A
)");
  ASSERT_FALSE(neighbourImage.empty());
  for (const Slip& slip : slips) {
    SCOPED_TRACE(slip.What);
    auto song = codetest::MakeSong();
    TCodeData* neighbour = codetest::MakeModule(false, neighbourImage);
    LinkCodeModule(song.get(), neighbour);
    ASSERT_TRUE(CodeModuleLinked(neighbour));
    const std::vector<uint8_t> image = Assemble(std::string("CODE$FUNCTION$INITIALIZE:\n ") + slip.Body +
                                                "\n ret 16\nCODE$INSTANCEDATASIZE: dd 0\nALIGN 16\nTABLE: times "
                                                "1024 dd 0\n");
    ASSERT_FALSE(image.empty());
    const auto record = [&] {
      const auto* bytes = reinterpret_cast<const uint8_t*>(song.get());
      return std::vector<uint8_t>(bytes, bytes + sizeof(TSongEngine));
    };
    const auto neighbourBytes = [&] {
      const auto* bytes = static_cast<const uint8_t*>(neighbour->LoadedImage->Memory);
      return std::vector<uint8_t>(bytes, bytes + neighbour->LoadedImage->MemorySize);
    };
    const std::vector<uint8_t> recordBefore = record(), neighbourBefore = neighbourBytes();
    TCodeFaultNotice stale;
    while (CodeFaultNotices().Pop(stale)) {
    }
    TCodeData* m = codetest::MakeModule(false, image);
    LinkCodeModule(song.get(), m);
    EXPECT_TRUE(CodeModuleFaulted(m));
    EXPECT_FALSE(CodeModuleFaulted(neighbour));
    TCodeFaultNotice notice{};
    ASSERT_TRUE(CodeFaultNotices().Pop(notice));
    EXPECT_EQ(notice.Module, m);
    EXPECT_EQ(notice.Kind, slip.Kind);
    EXPECT_TRUE(record() == recordBefore);
    EXPECT_TRUE(neighbourBytes() == neighbourBefore);
    UnlinkCodeModule(song.get(), m);
    UnlinkCodeModule(song.get(), neighbour);
  }
}

// A voice, the global Process or a generated sample whose output holds NaN
// or infinity (an unstable filter, a division by zero) would turn the whole
// mix non-finite: the block is silenced, the module stopped and named, and
// another instrument plays on.
TEST(CodeModuleFaults, OutputThatIsNotANumberIsSilencedAndNamed) {
  MORVANDELISK_REQUIRE_TOOL("nasm");
  auto song = codetest::MakeSong();
  const std::vector<uint8_t> nan = Assemble(R"(
CODE$FUNCTION$INSTANCEPROCESS:            ; every value NaN
  mov rdi, [rsp+8]
  mov ecx, [rsp+16]
  add ecx, ecx
  mov eax, 0x7FC00000
  rep stosd
  mov eax, [rsp+16]
  ret 24
CODE$FUNCTION$PROCESS:                    ; the last frame of the mix infinite
  mov rax, [rsp+8]
  mov ecx, [rsp+24]
  mov dword [rax + rcx*8 - 4], 0x7F800000
  ret 24
CODE$FUNCTION$SAMPLEPROCESS:              ; one frame, its right half -infinity
  mov rax, [rsp+8]
  mov dword [rax + 4], 0xFF800000
  mov eax, 1
  ret 8
CODE$INSTANCEDATASIZE: dd 0
)"),
                              good = Assemble(kInstrument);
  ASSERT_FALSE(nan.empty() || good.empty());
  DrainFaultNotices();
  TCodeFaultNotice notice{};

  TCodeData* m = codetest::MakeModule(true, nan);
  LinkCodeModule(song.get(), m);
  TPlaybackChannel* c4 = &song->Channels[4];
  std::fill(std::begin(c4->Voice), std::end(c4->Voice), 0.0f);
  EXPECT_EQ(CallInstanceProcess(m, c4, c4->Voice, 100, 0.0f), 0);
  for (const float f : c4->Voice) ASSERT_EQ(f, 0.0f);
  ASSERT_TRUE(CodeFaultNotices().Pop(notice));
  EXPECT_EQ(notice.Module, m);
  EXPECT_EQ(notice.Kind, TCodeFaultKind::NotANumber);
  EXPECT_NE(CodeFaultNoticeText(7, notice).find("The code of instrument 07 produced values that are not numbers"),
            std::string::npos);
  TCodeData* fine = codetest::MakeModule(true, good);
  LinkCodeModule(song.get(), fine);
  TPlaybackChannel* c5 = &song->Channels[5];
  CallInstanceNoteOn(fine, c5, 62, 64);
  EXPECT_EQ(CallInstanceProcess(fine, c5, c5->Voice, kRenderChunkFrames, 0.5f), 62);
  EXPECT_EQ(c5->Voice[2 * kRenderChunkFrames - 1], 0.5f);
  UnlinkCodeModule(song.get(), m);
  UnlinkCodeModule(song.get(), fine);

  TCodeData* global = codetest::MakeModule(false, nan);
  LinkCodeModule(song.get(), global);
  std::vector<float> mix(2 * 64, 0.25f), channel(2 * 64, 0.125f);
  float* buffers[kSongChannels] = {channel.data()};
  EXPECT_FALSE(CallProcess(global, song.get(), mix.data(), buffers, 64));
  for (const float f : mix) ASSERT_EQ(f, 0.0f) << "the caller mixes the plain way into it";
  for (const float f : channel) ASSERT_EQ(f, 0.125f);
  ASSERT_TRUE(CodeFaultNotices().Pop(notice));
  EXPECT_EQ(notice.Module, global);
  EXPECT_EQ(notice.Kind, TCodeFaultKind::NotANumber);
  UnlinkCodeModule(song.get(), global);

  TCodeData* sample = codetest::MakeModule(false, nan);
  LinkCodeModule(song.get(), sample);
  std::vector<float> frames(8, 7.0f);
  EXPECT_EQ(CallSampleProcess(sample, song.get(), frames.data(), 2 * sizeof(float), 4 * sizeof(float)), 0);
  EXPECT_EQ(frames[0], 0.0f);
  EXPECT_EQ(frames[1], 0.0f);
  ASSERT_TRUE(CodeFaultNotices().Pop(notice));
  EXPECT_EQ(notice.Kind, TCodeFaultKind::NotANumber);
  UnlinkCodeModule(song.get(), sample);
}

// Every piece of the code's memory is a mapping of its own, and the system
// allows a process about 65,530: a song of 99 code instruments that hold
// 10,000 blocks from HostGetMemory, with 99 samples beside, stays far below.
TEST(CodeModules, ALargeSongStaysFarBelowTheMapLimit) {
  MORVANDELISK_REQUIRE_TOOL("nasm");
  const auto mappings = codetest::ProcessMappings;
  songtest::SongPtr song = songtest::MakeSong();
  const std::vector<uint8_t> image = Assemble(R"(
CODE$FUNCTION$INITIALIZE:
  mov ebx, 102
.next:
  push 48
  hostcall HOSTGETMEMORY
  dec ebx
  jnz .next
  ret 16
CODE$FUNCTION$INSTANCEPROCESS:
  xor eax, eax
  ret 24
CODE$INSTANCEDATASIZE: dd 64
)");
  ASSERT_FALSE(image.empty());
  const int before = mappings();
  for (int n = 1; n <= kInstrumentCount; ++n) {
    TSongInstrument* instrument = SongInstrument(song.get(), n);
    instrument->Type = kInstrumentCode;
    instrument->CodeData = codetest::MakeModule(true, image);
    LinkCodeModule(song.get(), instrument->CodeData);
    ASSERT_TRUE(CodeModuleLinked(instrument->CodeData));
    ASSERT_FALSE(CodeModuleFaulted(instrument->CodeData));
  }
  std::vector<float*> samples;
  for (int n = 0; n < kInstrumentCount; ++n) samples.push_back(AllocateSampleFrames(100));
  const int used = mappings() - before;
  std::printf("a song of 99 code instruments, 10,098 blocks and 99 samples: %d mappings\n", used);
  EXPECT_LT(used, 65530 / 2);
  for (float* frames : samples) FreeSampleFrames(frames);
  SongDone(song.get());
  EXPECT_LT(mappings(), before + 100) << "closing the song gives them back";
}

// Closing a song runs every deinitializer before any sample is freed: code
// that keeps a sample's frames may clear them on the way out.
TEST(CodeModules, DeinitializersSeeTheSongsSamples) {
  MORVANDELISK_REQUIRE_TOOL("nasm");
  songtest::SongPtr song = songtest::MakeSong();
  const std::vector<uint8_t> image = Assemble(R"(
CODE$FUNCTION$INITIALIZE:
  push 1
  hostcall HOSTGETSAMPLEDATA
  mov [rsi], rax
  ret 16
CODE$FUNCTION$DEINITIALIZE:             ; faults when the frames are gone
  push 1
  hostcall HOSTGETSAMPLEDATA
  cmp rax, [rsi]
  jne .gone
  push 64
  push rax
  hostcall HOSTZEROMEMORY
  ret
.gone:
  ud2
CODE$INSTANCEDATASIZE: dd 8
)");
  ASSERT_FALSE(image.empty());
  TSongInstrument* sample = SongInstrument(song.get(), 1);
  sample->Type = kInstrumentSample;
  sample->Length = 8;
  sample->SampleData = AllocateSampleFrames(8);
  TSongInstrument* code = SongInstrument(song.get(), 2);
  code->Type = kInstrumentCode;
  code->CodeData = codetest::MakeModule(false, image);
  LinkCodeModule(song.get(), code->CodeData);
  ASSERT_TRUE(CodeModuleLinked(code->CodeData));
  DrainFaultNotices();
  song.reset();
  TCodeFaultNotice notice{};
  EXPECT_FALSE(CodeFaultNotices().Pop(notice)) << "the frames were freed before Deinitialize ran";
}

// A jump from Initialize to where nothing can run stops the module at its
// link, as any fault does: one notice, the address in it, and the modules
// linked after it run.
TEST(CodeModuleFaults, AJumpWhereNothingRunsStopsTheModuleAtItsLink) {
  MORVANDELISK_REQUIRE_TOOL("nasm");
  auto song = codetest::MakeSong();
  const std::vector<uint8_t> good = Assemble(kInstrument);
  ASSERT_FALSE(good.empty());
  DrainFaultNotices();
  for (const codetest::JumpWhereNothingRuns& jump : codetest::kJumpsWhereNothingRuns) {
    SCOPED_TRACE(jump.Target);
    const std::vector<uint8_t> image = Assemble(std::string("CODE$FUNCTION$INITIALIZE:\n") + jump.Code +
                                                "\nCODE$FUNCTION$RESET:\n  ret\nCODE$INSTANCEDATASIZE: dd 16\n");
    ASSERT_FALSE(image.empty());
    TCodeData* bad = codetest::MakeModule(false, image);
    LinkCodeModule(song.get(), bad);
    EXPECT_TRUE(CodeModuleLinked(bad));
    EXPECT_TRUE(CodeModuleFaulted(bad));
    TCodeFaultNotice notice{};
    ASSERT_TRUE(CodeFaultNotices().Pop(notice));
    EXPECT_EQ(notice.Module, bad);
    EXPECT_EQ(notice.Signal, SIGSEGV);
    EXPECT_FALSE(notice.SystemCall || notice.TimedOut);
    EXPECT_NE(notice.Address, 0u);
    if (std::string(jump.Code) == "jmp rsi") {
      EXPECT_EQ(notice.Address, reinterpret_cast<uintptr_t>(Data(bad, 0)));
    }
    EXPECT_FALSE(CodeFaultNotices().Pop(notice)) << "one notice per fault";
    ResetCodeModule(song.get(), bad);  // not called again
    EXPECT_FALSE(CodeFaultNotices().Pop(notice));

    TCodeData* fine = codetest::MakeModule(true, good);
    TakeLog(song.get());
    LinkCodeModule(song.get(), fine);
    EXPECT_FALSE(CodeModuleFaulted(fine));
    EXPECT_FALSE(TakeLog(song.get()).empty()) << "the next module's initializers ran";
    UnlinkCodeModule(song.get(), fine);
    UnlinkCodeModule(song.get(), bad);
  }
}

// Written to channel data area 2: the thread of the faulting call (its
// thread pointer; compiled code gets no system calls to ask for its id).
const char kFaultsOnItsThread[] = R"(
CODE$FUNCTION$INSTANCEPROCESS:
  push 2
  hostcall HOSTGETCHANNELDATA
  mov rdi, rax
  mov rax, [fs:0]
  mov [rdi], rax
  xor edx, edx
  xor ecx, ecx
  div ecx
  ret 24
)";

// Every call spins for 2^28 time-stamp cycles (60 to 270 ms at any clock
// from 1 to 4.5 GHz, whatever else the machine does) and counts itself in
// channel data area 0: each returns well within its deadline, together they
// do not.
const char kSpin[] = R"(
%macro spin 0
  rdtsc
  shl rdx, 32
  or rax, rdx
  lea rcx, [rax + 0x10000000]
%%wait:
  pause
  rdtsc
  shl rdx, 32
  or rax, rdx
  cmp rax, rcx
  jb %%wait
  push 0
  hostcall HOSTGETCHANNELDATA
  inc dword [rax]
%endmacro
CODE$INSTANCEDATASIZE: dd 16
)";
const char kSpinsAtLink[] = R"(
CODE$FUNCTION$INSTANCEINITIALIZE:
  spin
  ret 8
)";
const char kSpinsInEveryVoice[] = R"(
CODE$FUNCTION$INSTANCEPROCESS:
  spin
  mov rdi, [rsp+8]
  mov ecx, [rsp+16]
  add ecx, ecx
  xor eax, eax
  rep stosd
  mov eax, 1
  ret 24
)";

std::uint32_t CallsCounted(TSongEngine* song) {
  std::uint32_t calls;
  std::memcpy(&calls, song->ChannelDataAreas[0], 4);
  std::memset(song->ChannelDataAreas[0], 0, 4);
  return calls;
}

// The calls a module gets at its link, or for one block of sound, share one
// deadline: a module whose calls each return in time, but together take
// longer, is stopped as one call that overran would be.
TEST(CodeModuleFaults, CallsOfOneBatchShareTheirDeadline) {
  MORVANDELISK_REQUIRE_TOOL("nasm");
  MORVANDELISK_REQUIRE_CODE_DEADLINE();
  testsupport::GiveUpAfter guard(std::chrono::seconds(120), "CallsOfOneBatchShareTheirDeadline");
  songtest::SongPtr song = songtest::MakeSong();
  const std::vector<uint8_t> atLink = Assemble(std::string(kSpin) + kSpinsAtLink);
  const std::vector<uint8_t> inVoices = Assemble(std::string(kSpin) + kSpinsInEveryVoice);
  ASSERT_FALSE(atLink.empty() || inVoices.empty());
  TSongInstrument* instrument = SongInstrument(song.get(), 1);
  instrument->Type = kInstrumentCode;
  instrument->Volume = 64;
  instrument->CodeData = codetest::MakeModule(true, atLink);
  DrainFaultNotices();
  CallsCounted(song.get());
  {
    SCOPED_TRACE("the 64 initializers at the link");
    LinkCodeModule(song.get(), instrument->CodeData);
    EXPECT_TRUE(CodeModuleFaulted(instrument->CodeData));
    EXPECT_LT(CallsCounted(song.get()), 64u);
    TCodeFaultNotice notice{};
    ASSERT_TRUE(CodeFaultNotices().Pop(notice));
    EXPECT_TRUE(notice.TimedOut);
    EXPECT_EQ(notice.DeadlineMilliseconds, kCodeCallDeadlineMilliseconds);
  }
  {
    SCOPED_TRACE("32 voices of one block");
    UnlinkCodeModule(song.get(), instrument->CodeData);
    instrument->CodeData = codetest::MakeModule(true, inVoices);
    TCodeData* module = instrument->CodeData;
    LinkCodeModule(song.get(), module);
    ASSERT_FALSE(CodeModuleFaulted(module));
    for (int c = 0; c < kSongChannels; ++c) song->Patterns[0][0][c] = songtest::Cell(48, 1);
    PlaybackReset(song.get());
    song->Playing = kTrue;
    CallsCounted(song.get());
    std::vector<float> out(2 * 1024);
    RenderBuffer(song.get(), out.data(), 1024);
    EXPECT_TRUE(CodeModuleFaulted(module));
    EXPECT_LT(CallsCounted(song.get()), 32u);
    TCodeFaultNotice notice{};
    ASSERT_TRUE(CodeFaultNotices().Pop(notice));
    EXPECT_TRUE(notice.TimedOut);
    for (float f : out) ASSERT_TRUE(std::isfinite(f));
  }
}

// The song length's run calls the global code for every channel's note on
// every tick: each row's calls share its deadline, as a chunk's do in a
// render, so code that would hold the run for minutes is stopped in the
// first row, and the length is still found.
TEST(CodeModuleFaults, TheSongLengthsCallsShareTheirDeadlinePerRow) {
  MORVANDELISK_REQUIRE_TOOL("nasm");
  MORVANDELISK_REQUIRE_CODE_DEADLINE();
  testsupport::GiveUpAfter guard(std::chrono::seconds(120), "TheSongLengthsCallsShareTheirDeadlinePerRow");
  songtest::SongPtr song = songtest::MakeSong();
  const std::vector<uint8_t> spins =
      Assemble(std::string(kSpin) + "CODE$FUNCTION$PROCESSPATTERNNOTE:\n  spin\n  ret 72\n");
  ASSERT_FALSE(spins.empty());
  UnlinkCodeModule(song.get(), song->GlobalCode);
  song->GlobalCode = codetest::MakeModule(false, spins);
  LinkCodeModule(song.get(), song->GlobalCode);
  ASSERT_TRUE(CodeModuleLinked(song->GlobalCode));
  DrainFaultNotices();
  CallsCounted(song.get());
  EXPECT_EQ(CalculateSongLength(song.get()), (64 * 6 + 1) * 882);
  EXPECT_TRUE(CodeModuleFaulted(song->GlobalCode));
  EXPECT_LT(CallsCounted(song.get()), 6u * 32u) << "stopped within the first row";
  TCodeFaultNotice notice{};
  ASSERT_TRUE(CodeFaultNotices().Pop(notice));
  EXPECT_TRUE(notice.TimedOut);
}

// Song code may import only the host functions: a system library's function
// (the C library's _exit, say) leads nowhere, and calling it stops the code
// with its own notice; the process goes on.
TEST(CodeModuleFaults, LibraryFunctionsAreNotSongCodes) {
  auto song = codetest::MakeSong();
  codetest::TRIBuilder b;
  b.Image = {0x48, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0,  // mov rax, imm64
             0xBF, 7, 0, 0, 0,                      // mov edi, 7
             0xFF, 0xD0,                            // call rax
             0xC2, 16, 0};                          // ret 16
  b.Fixups = {{3, 64, 0, 2, {}, "libc.so.6", "_exit"}};
  b.Exports = {{"CODE$FUNCTION$INITIALIZE", 0}};
  DrainFaultNotices();
  TCodeData* module = codetest::MakeModule(false, b.Bytes());
  LinkCodeModule(song.get(), module);
  ASSERT_TRUE(CodeModuleLinked(module)) << "the image loads";
  EXPECT_TRUE(CodeModuleFaulted(module));
  TCodeFaultNotice notice{};
  ASSERT_TRUE(CodeFaultNotices().Pop(notice));
  EXPECT_EQ(notice.Kind, TCodeFaultKind::LibraryFunction);
  EXPECT_EQ(CodeFaultNoticeText(0, notice),
            "The global code called a function of a system library, which song code may not (called from offset "
            "0x11) and is stopped until it is compiled again.");
  UnlinkCodeModule(song.get(), module);
}

// The instances of all a song's modules hold at most kMaxSongInstanceMemory:
// a module past it stays unlinked, the others play on.
TEST(CodeModules, ASongsInstanceMemoryIsBounded) {
  MORVANDELISK_REQUIRE_TOOL("nasm");
  songtest::SongPtr song = songtest::MakeSong();
  // 65 instances of 9 MB: 585 MB each, two are more than the song may hold.
  const std::vector<uint8_t> large = Assemble("CODE$FUNCTION$INSTANCERESET:\n  ret\nCODE$INSTANCEDATASIZE: dd 9437184\n");
  ASSERT_FALSE(large.empty());
  for (int n : {1, 2}) {
    TSongInstrument* instrument = SongInstrument(song.get(), n);
    instrument->Type = kInstrumentCode;
    instrument->CodeData = codetest::MakeModule(true, large);
    LinkCodeModule(song.get(), instrument->CodeData);
  }
  EXPECT_TRUE(CodeModuleLinked(SongInstrument(song.get(), 1)->CodeData));
  EXPECT_FALSE(CodeModuleLinked(SongInstrument(song.get(), 2)->CodeData));
  // Once the first is gone, the second fits.
  UnlinkCodeModule(song.get(), SongInstrument(song.get(), 1)->CodeData);
  LinkCodeModule(song.get(), SongInstrument(song.get(), 2)->CodeData);
  EXPECT_TRUE(CodeModuleLinked(SongInstrument(song.get(), 2)->CodeData));
}

// The whole path: the replayer starts notes of two code instruments, the
// mixer workers run their InstanceProcess, one faults. The render goes on,
// the faulted voices fall silent, the other instrument still sounds.
TEST(CodeModuleFaults, OnAMixerWorkerDuringARender) {
  MORVANDELISK_REQUIRE_TOOL("nasm");
  SetMixerWorkerCountForTesting(4);
  songtest::SongPtr song = songtest::MakeSong();
  SetMixerWorkerCountForTesting(0);
  if (!song->MultiThreaded) GTEST_SKIP() << "no mixer workers here";
  const std::vector<uint8_t> faulty = Assemble(kFaultsOnItsThread), good = Assemble(kInstrument);
  ASSERT_FALSE(faulty.empty() || good.empty());
  for (int n : {1, 2}) {
    TSongInstrument* instrument = SongInstrument(song.get(), n);
    instrument->Type = kInstrumentCode;
    instrument->Volume = 64;
    instrument->CodeData = codetest::MakeModule(true, n == 1 ? faulty : good);
    LinkCodeModule(song.get(), instrument->CodeData);
    ASSERT_TRUE(CodeModuleLinked(instrument->CodeData));
  }
  for (int c = 0; c < 4; ++c) song->Patterns[0][0][c] = songtest::Cell(48, c < 2 ? 1 : 2);
  DrainFaultNotices();
  PlaybackReset(song.get());
  song->Playing = kTrue;

  // Four voices are below the work worth sharing: share them anyway.
  SetMixerParallelMinimumForTesting(0);
  std::vector<float> out(2 * 4096);
  RenderBuffer(song.get(), out.data(), 4096);
  RenderBuffer(song.get(), out.data(), 4096);
  SetMixerParallelMinimumForTesting(-1);
  TCodeData* bad = SongInstrument(song.get(), 1)->CodeData;
  EXPECT_TRUE(CodeModuleFaulted(bad));
  EXPECT_FALSE(CodeModuleFaulted(SongInstrument(song.get(), 2)->CodeData));
  TCodeFaultNotice notice{};
  ASSERT_TRUE(CodeFaultNotices().Pop(notice));
  EXPECT_EQ(notice.Module, bad);
  EXPECT_EQ(notice.Signal, SIGFPE);
  EXPECT_FALSE(CodeFaultNotices().Pop(notice));
  uint64_t faultingThread;
  std::memcpy(&faultingThread, song->ChannelDataAreas[2], 8);
  // The rendering thread claims jobs beside the workers, so the faulting
  // voice ran on one of them, whichever claimed it first.
  EXPECT_NE(faultingThread, 0u) << "the faulting code ran";
  float peak = 0;
  for (float f : out) {
    ASSERT_TRUE(std::isfinite(f));
    peak = std::max(peak, std::abs(f));
  }
  EXPECT_GT(peak, 0.0f) << "the healthy instrument still sounds";
}

}  // namespace
