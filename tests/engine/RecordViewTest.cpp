// The song and channel records as compiled code sees them: through the
// pointers in front of its instance data it reads them as they are, and a
// store through those pointers, at any field, stops the code that made it
// and changes nothing of the song, while a neighbour plays exactly as it
// does alone.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "CodeTestSupport.h"
#include "engine/CodeMemory.h"
#include "engine/CodeModules.h"
#include "engine/ModuleWriter.h"
#include "engine/MorvandeliskEngine.h"
#include "engine/Render.h"
#include "support/TestSupport.h"
#include "tests/engine/SongFixture.h"

extern "C" const char* __asan_default_options() { return "allow_user_segv_handler=1"; }

namespace morvandelisk {
namespace {

using namespace songtest;
using codetest::DrainNotices;
using codetest::Linked;
using codetest::Render;
using codetest::TRendered;

std::string N(std::size_t value) { return std::to_string(value); }

// The neighbour whose render every case is checked against.
const char* const kNeighbour = codetest::kQuarterVoice;

// Where the culprit's store runs.
enum class TEntry { Voice, Initialize, Process, PatternNote };

std::string CulpritSource(TEntry entry, const std::string& store) {
  switch (entry) {
    case TEntry::Voice:
      return "CODE$FUNCTION$INSTANCEPROCESS:\n" + store +
             "\nmov rdi, [rsp+8]\nmov ecx, [rsp+16]\nadd ecx, ecx\nmov eax, 0x3E800000\nrep stosd\nmov eax, 1\n"
             "ret 24\nCODE$INSTANCEDATASIZE: dd 16\n";
    case TEntry::Initialize:
      return "CODE$FUNCTION$INITIALIZE:\n" + store +
             "\nret 16\nCODE$FUNCTION$INSTANCEPROCESS:\nmov eax, 1\nret 24\nCODE$INSTANCEDATASIZE: dd 16\n";
    case TEntry::Process: return "CODE$FUNCTION$PROCESS:\n" + store + "\nret 24\nCODE$INSTANCEDATASIZE: dd 16\n";
    case TEntry::PatternNote:
      return "CODE$FUNCTION$PROCESSPATTERNNOTE:\n" + store + "\nret 72\nCODE$INSTANCEDATASIZE: dd 16\n";
  }
  return {};
}

// Named, so that the saved bytes show an instrument's record too.
void MakeCodeInstrument(TSongEngine* song, int number, TCodeData* module) {
  codetest::MakeCodeInstrument(song, number, module);
  std::memcpy(SongInstrument(song, number)->Name, "voice", 5);
}

std::vector<std::uint8_t> Saved(TSongEngine* song) {
  std::vector<std::uint8_t> bytes;
  EXPECT_TRUE(SaveModule(song, bytes, false, true));
  return bytes;
}

constexpr char kTitle[] = "Record view";

// Each store through the header's pointers, by the culprit (instrument 1 on
// channel 1, or the global code) beside a neighbour (instrument 2 on
// channel 0): the culprit is stopped and named, the song saves as it did
// before it played, its title is kept, and the neighbour's channel and the
// whole mix are bit-identical to the neighbour's render alone.
TEST(RecordView, AStoreThroughTheHeaderStopsTheCulpritAndLeavesTheSong) {
  MORVANDELISK_REQUIRE_TOOL("nasm");
  constexpr int kFrames = 4096;
  const std::size_t instrument2 = offsetof(TSongEngine, Instruments) + sizeof(TSongInstrument);
  const std::size_t channel = sizeof(TPlaybackChannel);
  const struct Case {
    const char* What;
    TEntry Entry;
    std::string Store;
    TCodeFaultKind Kind = TCodeFaultKind::RecordWrite;  // a host function's store: HostMemory
  } cases[] = {
      {"CODE WAS HERE over the title at the song record's start", TEntry::Voice,
       "mov rdi, [rsi-16]\nmov rax, 'CODE WAS'\nmov [rdi], rax\nmov rax, ' HERE'\nmov [rdi+8], rax"},
      {"8 KB of -1 from the song record's start", TEntry::Voice,
       "mov rdi, [rsi-16]\nmov ecx, 2048\nmov eax, -1\nrep stosd"},
      {"instrument 02's volume and speed", TEntry::Voice,
       "mov rdi, [rsi-16]\nmov byte [rdi+" + N(instrument2 + offsetof(TSongInstrument, Volume)) +
           "], 0\nmov dword [rdi+" + N(instrument2 + offsetof(TSongInstrument, C4Speed)) + "], 99999"},
      {"instrument 02's code module pointer", TEntry::Voice,
       "mov rdi, [rsi-16]\nmov qword [rdi+" + N(instrument2 + offsetof(TSongInstrument, CodeData)) + "], 0"},
      {"-1 at byte 88 of its channel record", TEntry::Voice, "mov rdi, [rsi-8]\nmov qword [rdi+88], -1"},
      {"the neighbour's channel record's volume, from its own", TEntry::Voice,
       "mov rdi, [rsi-8]\nmov qword [rdi-" + N(channel - offsetof(TPlaybackChannel, Volume)) + "], 0"},
      {"its channel record's song pointer", TEntry::Voice, "mov rdi, [rsi-8]\nmov qword [rdi], 0"},
      {"a locked add to the song's speed", TEntry::Voice,
       "mov rdi, [rsi-16]\nlock add dword [rdi+" + N(offsetof(TSongEngine, Speed)) + "], 1"},
      {"an SSE store over the order list", TEntry::Voice,
       "mov rdi, [rsi-16]\npcmpeqb xmm0, xmm0\nmovdqu [rdi+" + N(offsetof(TSongEngine, Orders)) + "], xmm0"},
      {"the song record's last byte", TEntry::Voice,
       "mov rdi, [rsi-16]\nmov byte [rdi+" + N(sizeof(TSongEngine) - 1) + "], 1"},
      // Around the view lies memory that faults, a whole record's size on
      // each side: not the record's writable pages, nor another mapping.
      {"8 bytes before the song record", TEntry::Voice, "mov rdi, [rsi-16]\nmov qword [rdi-8], -1",
       TCodeFaultKind::Fault},
      // A store that straddles into the view faults at its first byte, in
      // the memory before it: it reached the record all the same.
      {"16 bytes half before the song record", TEntry::Voice,
       "mov rdi, [rsi-16]\npcmpeqb xmm0, xmm0\nmovdqu [rdi-8], xmm0"},
      // So does a repeated string store that starts there: it faults at
      // its first element, before it writes a byte, but the rest was to
      // land in the view; upwards from before it, or downwards (the
      // direction flag set) from the memory after it.
      {"rep stosd of 4 from 8 bytes before the song record", TEntry::Voice,
       "mov rdi, [rsi-16]\nsub rdi, 8\nmov ecx, 4\nmov eax, -1\nrep stosd"},
      {"rep stosq of 4 downwards from past the song record's pages", TEntry::Voice,
       "mov rdi, [rsi-16]\nadd rdi, " + N((sizeof(TSongEngine) + 4095) / 4096 * 4096) +
           "\nmov ecx, 4\nmov rax, -1\nstd\nrep stosq\ncld"},
      {"rep movsb of 8 ending just before the song record", TEntry::Voice,
       "mov rdi, [rsi-16]\nsub rdi, 8\nlea rsi, [rel $]\nmov ecx, 8\nrep movsb", TCodeFaultKind::Fault},
      {"a whole record before the song record", TEntry::Voice,
       "mov rdi, [rsi-16]\nmov qword [rdi-" + N(sizeof(TSongEngine)) + "], -1", TCodeFaultKind::Fault},
      {"a page past the song record's end", TEntry::Voice,
       "mov rdi, [rsi-16]\nmov qword [rdi+" + N(sizeof(TSongEngine) + 4096) + "], -1", TCodeFaultKind::Fault},
      {"HostCopyMemory from its instance over the title", TEntry::Voice,
       "mov rax, [rsi-16]\npush 16\npush rax\npush rsi\nhostcall HOSTCOPYMEMORY", TCodeFaultKind::HostMemory},
      {"HostZeroMemory over its channel record", TEntry::Voice,
       "mov rax, [rsi-8]\npush 256\npush rax\nhostcall HOSTZEROMEMORY", TCodeFaultKind::HostMemory},
      {"the title from Initialize", TEntry::Initialize, "mov rdi, [rsi-16]\nmov dword [rdi], 'CODE'"},
      {"the title from the global Process", TEntry::Process, "mov rdi, [rsi-16]\nmov dword [rdi], 'CODE'"},
      {"the channel record handed to ProcessPatternNote", TEntry::PatternNote,
       "mov rdi, [rsi-8]\nmov dword [rdi+" + N(offsetof(TPlaybackChannel, Index)) + "], 5"},
  };
  const auto makeSong = [&](const Case* c, TCodeData** culprit) {
    SongPtr song = MakeSong();
    song->OwnFormat = kTrue;
    std::memcpy(song->Header.Title, kTitle, sizeof kTitle);
    song->Header.MasterVolume = 0xFF;
    song->Header.InitialSpeed = 2;
    MakeCodeInstrument(song.get(), 2, Linked(song.get(), true, kNeighbour));
    song->Patterns[0][0][0] = Cell(48, 2);
    *culprit = nullptr;
    if (c == nullptr) return song;
    const std::string source = CulpritSource(c->Entry, c->Store);
    if (c->Entry == TEntry::Voice || c->Entry == TEntry::Initialize) {
      // Instrument 1 before it links: a store in Initialize names it.
      auto built = codetest::AssembleNasm(source);
      if (!built) return song;
      *culprit = codetest::MakeModule(true, built->Bytes());
      MakeCodeInstrument(song.get(), 1, *culprit);
      LinkCodeModule(song.get(), *culprit);
      song->Patterns[0][0][1] = Cell(48, 1);
    } else {
      UnlinkCodeModule(song.get(), song->GlobalCode);
      song->GlobalCode = *culprit = Linked(song.get(), false, source);
    }
    return song;
  };
  TCodeData* none = nullptr;
  SongPtr aloneSong = makeSong(nullptr, &none);
  const TRendered alone = Render(aloneSong.get(), kFrames);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    DrainNotices();
    TCodeData* culprit = nullptr;
    SongPtr song = makeSong(&c, &culprit);
    ASSERT_NE(culprit, nullptr);
    const std::vector<std::uint8_t> before = Saved(song.get());
    const TRendered both = Render(song.get(), kFrames);
    EXPECT_TRUE(both.Neighbour == alone.Neighbour) << "the neighbour's channel changed";
    EXPECT_TRUE(both.Mix == alone.Mix) << "the mix is not the neighbour's alone";
    EXPECT_STREQ(song->Header.Title, kTitle);
    EXPECT_TRUE(Saved(song.get()) == before) << "the song saves differently";
    EXPECT_TRUE(CodeModuleFaulted(culprit));
    TCodeFaultNotice notice{};
    ASSERT_TRUE(CodeFaultNotices().Pop(notice));
    EXPECT_EQ(notice.Module, culprit);
    EXPECT_EQ(notice.Kind, c.Kind);
    const std::string owner = c.Entry == TEntry::Process || c.Entry == TEntry::PatternNote
                                  ? "The global code "
                                  : "The code of instrument 01 ";
    const std::string text = CodeFaultNoticeText(notice.Owner, notice);
    EXPECT_EQ(text.rfind(owner, 0), 0u) << text;
    if (c.Kind == TCodeFaultKind::RecordWrite) {
      EXPECT_NE(text.find("tried to change the song or a channel record, which code may only read"), std::string::npos)
          << text;
    }
    EXPECT_FALSE(CodeFaultNotices().Pop(notice))
        << "only the culprit is told: " << CodeFaultNoticeText(notice.Owner, notice);
  }
}

// Reads through the header see the records as the engine has them now
// (the same pages, not a copy), and stop nothing.
TEST(RecordView, ReadsThroughTheHeaderSeeTheRecordsAsTheyAre) {
  MORVANDELISK_REQUIRE_TOOL("nasm");
  const struct Case {
    const char* What;
    std::string Read;  // leaves the value in RAX
    std::size_t Bytes;
    const void* (*Expected)(TSongEngine* song);
  } cases[] = {
      {"the title", "mov rdi, [rsi-16]\nmov rax, [rdi]", 8,
       [](TSongEngine* song) -> const void* { return song->Header.Title; }},
      {"the sample rate", "mov rdi, [rsi-16]\nmov eax, [rdi+" + N(offsetof(TSongEngine, SampleRate)) + "]", 4,
       [](TSongEngine* song) -> const void* { return &song->SampleRate; }},
      {"its channel record's number", "mov rdi, [rsi-8]\nmov eax, [rdi+" + N(offsetof(TPlaybackChannel, Index)) + "]",
       4, [](TSongEngine* song) -> const void* { return &song->Channels[37].Index; }},
      {"its channel record's volume", "mov rdi, [rsi-8]\nmov rax, [rdi+" + N(offsetof(TPlaybackChannel, Volume)) + "]",
       8, [](TSongEngine* song) -> const void* { return &song->Channels[37].Volume; }},
      {"the song record's last bytes", "mov rdi, [rsi-16]\nmov rax, [rdi+" + N(sizeof(TSongEngine) - 8) + "]", 8,
       [](TSongEngine* song) -> const void* { return reinterpret_cast<std::uint8_t*>(song + 1) - 8; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    DrainNotices();
    SongPtr song = MakeSong();
    TCodeData* module = Linked(song.get(), true,
                               "CODE$FUNCTION$INSTANCENOTEON:\n" + c.Read +
                                   "\nmov [rsi], rax\nret 16\n"
                                   "CODE$INSTANCEDATASIZE: dd 16\n");
    ASSERT_TRUE(CodeModuleLinked(module));
    TPlaybackChannel* channel = &song->Channels[37];
    // Twice, the record changed by the engine in between: the code sees
    // each change.
    for (const char* title : {"First title", "Second"}) {
      std::memcpy(song->Header.Title, title, std::strlen(title) + 1);
      channel->Volume = title[0] == 'F' ? 17.5 : 64.0;
      song->FinishedJobs.Store(title[0] == 'F' ? 0x11223344 : 0x55667788);
      CallInstanceNoteOn(module, channel, 60, 64);
      const std::uint8_t* data = module->InstanceMemory + 37 * module->InstanceStride + kCodeInstanceHeaderSize;
      EXPECT_EQ(std::memcmp(data, c.Expected(song.get()), c.Bytes), 0) << title;
    }
    EXPECT_FALSE(CodeModuleFaulted(module));
    TCodeFaultNotice notice{};
    EXPECT_FALSE(CodeFaultNotices().Pop(notice)) << CodeFaultNoticeText(notice.Owner, notice);
    UnlinkCodeModule(song.get(), module);
  }
}

// The mappings /proc/self/maps lists in [From, To).
int MappingsIn(std::uintptr_t from, std::uintptr_t to) {
  std::ifstream maps("/proc/self/maps");
  int count = 0;
  for (std::string line; std::getline(maps, line);) {
    const std::uintptr_t start = std::stoull(line.substr(0, line.find('-')), nullptr, 16);
    count += start >= from && start < to;
  }
  return count;
}

int RecordFiles() {
  std::ifstream maps("/proc/self/maps");
  int count = 0;
  for (std::string line; std::getline(maps, line);) count += line.find("morvandelisk song record") != std::string::npos;
  return count;
}

// Each record takes four mappings (the engine's pages, the code's view of
// them and the memory that faults around that view), given back when it is
// deleted: opening and closing songs leaves the count where it was.
TEST(RecordView, EachRecordTakesFourMappingsUntilItIsDeleted) {
  const int before = RecordFiles();
  {
    SongPtr a = MakeSong();
    SongPtr b = MakeSong();
    EXPECT_EQ(RecordFiles(), before + 4) << "the record's pages and their view, twice";
    const auto from = reinterpret_cast<std::uintptr_t>(a.get());
    const auto view = reinterpret_cast<std::uintptr_t>(SongRecordView(a.get()));
    ASSERT_GT(view, from);
    EXPECT_EQ(MappingsIn(from, from + 2 * (view - from)), 4);
    EXPECT_NE(SongRecordView(a.get()), SongRecordView(b.get()));
    EXPECT_EQ(ChannelRecordView(a.get(), &b->Channels[0]), nullptr) << "a channel of another song has no view";
  }
  EXPECT_EQ(RecordFiles(), before);
  for (int cycle = 0; cycle < 20; ++cycle) SongPtr song = MakeSong();
  EXPECT_EQ(RecordFiles(), before);
}

}  // namespace
}  // namespace morvandelisk
