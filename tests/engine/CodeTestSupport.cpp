/*
 * Helps engine tests build code modules and songs. AssembleNasm writes a prelude and the test's
 * source to a temporary directory, runs nasm, and turns the symbol map into fix-ups and exports on
 * a TRIBuilder. Bytes() then lays out the header, image, fix-up table and export table. MakeModule
 * copies those bytes into a new, unlinked module; Linked also links it into a song, and
 * SongFileWithCode saves a whole own-format song around it. MakeSong and its deleter pair guarded
 * channel data areas with the song record, while Render, DrainNotices and ProcessMappings read
 * back what the engine left.
 */
#include "CodeTestSupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/CodeData.h"
#include "engine/CodeMemory.h"
#include "engine/CodeModules.h"
#include "engine/ModuleWriter.h"
#include "engine/MorvandeliskEngine.h"
#include "engine/Render.h"
#include "engine/SongHandle.h"
#include "support/TestSupport.h"
#include "tests/engine/SongFixture.h"

namespace fs = std::filesystem;

namespace codetest {

// Writes v little-endian at offset at, growing the vector first if the four bytes would run past
// its end; e.g. 0x01020304 at 4 on an empty vector gives size 8 with bytes 04 03 02 01 at 4..7.
void PutU32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  if (out.size() < at + 4) out.resize(at + 4);
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Reads what PutU32 writes; at() throws std::out_of_range when fewer than four bytes remain.
uint32_t GetU32(const std::vector<uint8_t>& in, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t{in.at(at + i)} << (8 * i);
  return v;
}

// Names are length-prefixed, and the length counts the terminating zero: "ab" becomes
// 3,0,0,0,'a','b',0.
static void AppendName(std::vector<uint8_t>& out, const std::string& name) {
  PutU32(out, out.size(), static_cast<uint32_t>(name.size() + 1));
  out.insert(out.end(), name.begin(), name.end());
  out.push_back(0);
}

// The 28-byte header stays zero apart from the tag until the end, because the fix-up and export
// table offsets are known only after both tables are appended.
std::vector<uint8_t> TRIBuilder::Bytes() const {
  std::vector<uint8_t> out(28 + Image.size());
  std::memcpy(out.data(), "TRI", 4);
  std::copy(Image.begin(), Image.end(), out.begin() + 28);
  const auto fixupOffset = static_cast<uint32_t>(out.size());
  for (const Fixup& f : Fixups) {
    // Each record is kind, width, relative flag, then the 32-bit position; only kind 2 adds a
    // name, and only kind 3 a library and function name.
    out.push_back(f.Kind);
    out.push_back(f.Width);
    out.push_back(f.Relative);
    PutU32(out, out.size(), f.Position);
    if (f.Kind == 2) AppendName(out, f.Name);
    if (f.Kind == 3) {
      AppendName(out, f.Library);
      AppendName(out, f.Function);
    }
  }
  // Appended unparsed after the records so a test can plant records of any kind; ExtraFixupCount
  // adds them to the header's record count.
  out.insert(out.end(), ExtraFixupBytes.begin(), ExtraFixupBytes.end());
  const auto exportOffset = static_cast<uint32_t>(out.size());
  for (const Export& e : Exports) {
    AppendName(out, e.Name);
    PutU32(out, out.size(), e.Offset);
  }
  PutU32(out, 4, static_cast<uint32_t>(Image.size()));
  PutU32(out, 8, MemorySize != 0 ? MemorySize : static_cast<uint32_t>(Image.size()));
  PutU32(out, 12, static_cast<uint32_t>(Fixups.size()) + ExtraFixupCount);
  PutU32(out, 16, static_cast<uint32_t>(Exports.size()));
  PutU32(out, 20, fixupOffset);
  PutU32(out, 24, exportOffset);
  return out;
}

static const char kPrelude[] =
    "bits 64\n"
    "default rel\n"
    "%assign __hostcall_count 0\n"
    "%macro hostcall 1\n"
    "  db 0x48, 0xB8\n"
    "..@FIXUP$IMPORT$%1$%[__hostcall_count]:\n"
    "  dq 0\n"
    "  call rax\n"
    "%assign __hostcall_count __hostcall_count+1\n"
    "%endmacro\n"
    "%macro forward 2\n"
    "  %rep %1\n"
    "  push qword [rsp + 8*%1]\n"
    "  %endrep\n"
    "  hostcall %2\n"
    "  ret 8*%1\n"
    "%endmacro\n"
    "%macro forwardfloat 2\n"
    "  %rep %1\n"
    "  push qword [rsp + 8*%1]\n"
    "  %endrep\n"
    "  hostcall %2\n"
    "  push rax\n"
    "  fstp dword [rsp]\n"
    "  pop rax\n"
    "  ret 8*%1\n"
    "%endmacro\n";

std::optional<TRIBuilder> AssembleNasm(const std::string& source) {
  // Process id plus counter keeps the directories of concurrent calls and test processes apart.
  static std::atomic<int> counter{0};
  const fs::path dir =
      fs::temp_directory_path() / ("morvandelisk-nasm-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
  fs::create_directories(dir);
  const fs::path asmPath = dir / "code.asm", binPath = dir / "code.bin", mapPath = dir / "code.map";
  {
    std::ofstream out(asmPath);
    // The prelude comes first so its macros exist before the source uses them; the map directive
    // makes nasm write the symbol map read below.
    out << kPrelude << "[map symbols " << mapPath.string() << "]\n" << source << "\n";
  }
  const testsupport::ToolResult r =
      testsupport::RunTool({"nasm", "-f", "bin", "-o", binPath.string(), asmPath.string()});
  if (r.exitStatus != 0) {
    ADD_FAILURE() << "nasm failed (exit status " << r.exitStatus << "):\n" << r.output;
    fs::remove_all(dir);
    return std::nullopt;
  }
  TRIBuilder b;
  b.Image = testsupport::ReadFileBytes(binPath);
  std::ifstream map(mapPath);
  std::string line;
  while (std::getline(map, line)) {
    std::istringstream fields(line);
    std::string real, virt, name;
    // Lines with fewer than three fields, or whose first field is not all hex digits (the map's
    // headings), are skipped.
    if (!(fields >> real >> virt >> name)) continue;
    if (real.find_first_not_of("0123456789ABCDEFabcdef") != std::string::npos) continue;
    const auto offset = static_cast<uint32_t>(std::stoul(real, nullptr, 16));
    // The 16-character prefix is cut off and the counter after the last '$' dropped, so
    // "..@FIXUP$IMPORT$HOSTFFT$3" imports CODE$FUNCTION$HOSTFFT; the label sits on the dq, so
    // offset is where the address goes.
    if (name.rfind("..@FIXUP$IMPORT$", 0) == 0) {
      const std::string rest = name.substr(16);
      Fixup f;
      f.Kind = 2;
      f.Width = 64;
      f.Position = offset;
      f.Name = "CODE$FUNCTION$" + rest.substr(0, rest.rfind('$'));
      b.Fixups.push_back(f);
    } else if (name.rfind("FIXUP$INTERNAL$", 0) == 0) {
      b.Fixups.push_back(Fixup(1, 64, 0, offset));
    } else if (name.size() > 5 && std::equal(name.begin(), name.begin() + 5, "CODE$",
                                             [](char a, char b) { return std::toupper(a) == b; })) {
      b.Exports.push_back({name, offset});
    }
  }
  // The directory is removed on both the success and the nasm-failure path.
  fs::remove_all(dir);
  return b;
}

void TTestSongDeleter::operator()(morvandelisk::TSongEngine* song) const {
  // Each area came from AllocateGuarded in MakeSong, so it goes back through FreeGuarded before
  // the record is deleted.
  for (std::uint8_t* area : song->ChannelDataAreas) morvandelisk::FreeGuarded(area);
  delete song;
}

TTestSong MakeSong() {
  using namespace morvandelisk;
  TTestSong song(new TSongEngine());
  song->SampleRate = 44100;
  for (auto& area : song->ChannelDataAreas) area = AllocateGuarded(kChannelDataAreaSize);
  for (int i = 0; i < kChannelRecords; ++i) {
    TPlaybackChannel& c = song->Channels[i];
    c.Song = song.get();
    c.Index = i;
    // Records from kSongChannels on point at the record kSongChannels below them; the first
    // kSongChannels have no parent.
    c.Parent = i >= kSongChannels ? &song->Channels[i - kSongChannels] : nullptr;
    c.HostValues = song->ChannelHostValues[i];
  }
  return song;
}

morvandelisk::TCodeData* MakeModule(bool instrument, const std::vector<uint8_t>& image) {
  using namespace morvandelisk;
  TCodeData* m = CreateCodeModule(instrument ? kTrue : kFalse, "", 1);
  m->Image = static_cast<uint8_t*>(std::malloc(image.size()));
  std::memcpy(m->Image, image.data(), image.size());
  m->ImageSize = static_cast<int32_t>(image.size());
  return m;
}

std::vector<uint8_t> SongFileWithCode(const std::string& initialize, const std::string& voice) {
  using namespace morvandelisk;
  const auto global = AssembleNasm("CODE$FUNCTION$INITIALIZE:\n" + initialize + "\nCODE$INSTANCEDATASIZE: dd 16\n");
  if (!global) return {};
  TSongHandle song = NewSong();
  song->OwnFormat = kTrue;
  // The song's existing global module is unlinked before it is replaced by one built from the
  // test's Initialize code.
  UnlinkCodeModule(song.get(), song->GlobalCode);
  song->GlobalCode = MakeModule(false, global->Bytes());
  if (!voice.empty()) {
    const auto process = AssembleNasm("CODE$FUNCTION$INSTANCEPROCESS:\n" + voice + "\nCODE$INSTANCEDATASIZE: dd 16\n");
    if (!process) return {};
    TSongInstrument& instrument = song->Instruments[0];
    instrument.Type = kInstrumentCode;
    instrument.Volume = 64;
    instrument.CodeData = MakeModule(true, process->Bytes());
    // Puts a note for instrument 1 on the first row so the voice code runs when the song plays.
    song->Patterns[0][0][0] = {48, 1, 255, 0, 0};
  }
  std::vector<uint8_t> bytes;
  // A failed save is reported through EXPECT_TRUE, but the bytes are returned regardless.
  EXPECT_TRUE(SaveModule(song.get(), bytes, false, true));
  return bytes;
}

void ExportTable::Handler(void* userData, const char* name, void* address) {
  // A name reported twice keeps the last address.
  static_cast<ExportTable*>(userData)->Addresses[name] = address;
}

morvandelisk::TCodeData* Linked(morvandelisk::TSongEngine* song, bool instrument, const std::string& source) {
  auto built = AssembleNasm(source);
  if (!built) return nullptr;
  morvandelisk::TCodeData* module = MakeModule(instrument, built->Bytes());
  morvandelisk::LinkCodeModule(song, module);
  return module;
}

void MakeCodeInstrument(morvandelisk::TSongEngine* song, int number, morvandelisk::TCodeData* module) {
  morvandelisk::TSongInstrument* instrument = morvandelisk::SongInstrument(song, number);
  instrument->Type = morvandelisk::kInstrumentCode;
  instrument->Volume = 64;
  instrument->C4Speed = 8363;
  instrument->CodeData = module;
}

void DrainNotices() {
  morvandelisk::TCodeFaultNotice notice;
  // Pops until the queue is empty, then TakeLost clears the count of notices that found no room,
  // so the next test starts with none.
  while (morvandelisk::CodeFaultNotices().Pop(notice)) {
  }
  morvandelisk::CodeFaultNotices().TakeLost();
}

TRendered Render(morvandelisk::TSongEngine* song, int frames) {
  using namespace morvandelisk;
  TRendered out;
  songtest::Play(song);
  std::vector<float> block(2 * 512);
  for (int done = 0; done < frames; done += 512) {
    // The scope index is read before each block, so the 512 frames just rendered are copied from
    // that start, wrapping at kChannelScopeFrames. Frames is rounded up to whole blocks: 1000
    // renders 1024.
    const int start = ChannelScopeIndex[0];
    RenderBuffer(song, block.data(), 512);
    out.Mix.insert(out.Mix.end(), block.begin(), block.end());
    for (int k = 0; k < 512; ++k) out.Neighbour.push_back(ChannelScopes[0][(start + k) % kChannelScopeFrames]);
  }
  return out;
}

int ProcessMappings() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  int count = 0;
  while (std::getline(maps, line)) {
#if defined(__SANITIZE_THREAD__)
    // Under ThreadSanitizer, each line's start address (hex up to the '-') is tested against its
    // shadow ranges, and mappings inside them are not counted.
    const unsigned long long low = std::stoull(line, nullptr, 16);
    if ((low >= 0x010000000000 && low < 0x200000000000) || (low >= 0x300000000000 && low < 0x400000000000)) continue;
#endif
    ++count;
  }
  return count;
}

}  // namespace codetest
