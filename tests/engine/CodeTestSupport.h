// Building TRI images in tests: by hand, record by record, or from x86-64
// code in nasm syntax assembled by Debian's nasm at test time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace morvandelisk {
struct TSongEngine;
struct TCodeData;
}  // namespace morvandelisk

namespace codetest {

struct Fixup {
  Fixup() = default;
  Fixup(uint8_t kind, uint8_t width, uint8_t relative, uint32_t position, std::string name = {},
        std::string library = {}, std::string function = {})
      : Kind(kind),
        Width(width),
        Relative(relative),
        Position(position),
        Name(std::move(name)),
        Library(std::move(library)),
        Function(std::move(function)) {}
  uint8_t Kind = 1;
  uint8_t Width = 32;
  uint8_t Relative = 0;
  uint32_t Position = 0;
  std::string Name;      // kind 2
  std::string Library;   // kind 3
  std::string Function;  // kind 3
};

struct Export {
  std::string Name;
  uint32_t Offset = 0;
};

// A TRI image as the assembler writes it: header, image bytes, fix-up
// records, export records, each table directly after the previous part.
struct TRIBuilder {
  std::vector<uint8_t> Image;
  uint32_t MemorySize = 0;  // 0: the image size
  std::vector<Fixup> Fixups;
  std::vector<Export> Exports;
  // Raw bytes appended to the fix-up table after the records (for records of
  // unknown kind); counted as Extra records.
  std::vector<uint8_t> ExtraFixupBytes;
  uint32_t ExtraFixupCount = 0;

  std::vector<uint8_t> Bytes() const;
};

void PutU32(std::vector<uint8_t>& out, size_t at, uint32_t v);
uint32_t GetU32(const std::vector<uint8_t>& in, size_t at);

// Assembles 64-bit nasm source (bits 64, default rel are in front) into a TRI
// image. Labels starting "CODE$" (any case) become exports; a label
// "..@FIXUP$IMPORT$<NAME>$<n>" in front of a qword becomes a 64-bit absolute
// import of "CODE$FUNCTION$<NAME>" (the ..@ form leaves nasm's local labels
// alone); "FIXUP$INTERNAL$<n>" in front of a qword
// becomes a 64-bit absolute internal fix-up. The macro hostcall NAME emits
// MOV RAX, imm64 with such an import and CALL RAX, as compiled code does.
// Fails the current test (and returns nothing) when nasm reports an error.
std::optional<TRIBuilder> AssembleNasm(const std::string& source);

// The export addresses of an image, collected by the loader's handler.
struct ExportTable {
  std::map<std::string, void*> Addresses;
  static void Handler(void* userData, const char* name, void* address);
};

// The prelude's macro forward N, NAME: an entry that passes its N argument
// slots on to host function NAME and returns what it returns (RAX), removing
// its slots. forwardfloat does the same for a float result, returned as its
// bit pattern in EAX so that the test can read it.

// Jumps that compiled code may make to where nothing can run, as nasm
// lines: to an address where nothing is mapped, to the stack, and into the
// instance data (a heap page without execute permission).
struct JumpWhereNothingRuns {
  const char* Target;
  const char* Code;
};
inline constexpr JumpWhereNothingRuns kJumpsWhereNothingRuns[] = {
    {"an unmapped address", "mov rax, 0x100000000000\njmp rax"},
    {"the stack", "mov rax, rsp\njmp rax"},
    {"the instance data", "jmp rsi"},
};

// Code that tries to leave the engine's control, as nasm lines (followed by
// the caller's return): the three system-call gates (each would exit with
// status 7), far returns into 32-bit mode (one whose target the 32-bit
// segment cannot reach from the code range, one to an address below 4 GiB
// where nothing is mapped), the breakpoint and single-step traps, and
// host functions handed what would once have ended the process.
struct EscapingCode {
  const char* What;
  const char* Code;
};
inline constexpr EscapingCode kEscapingCode[] = {
    {"syscall", "mov eax, 231\nmov edi, 7\nsyscall"},
    {"int 0x80", "mov eax, 1\nmov ebx, 7\nint 0x80"},
    {"sysenter", "mov eax, 1\nmov ebx, 7\nmov ebp, esp\nsysenter"},
    {"a far return to 32-bit mode", "lea rax, [rel .t]\npush 0x23\npush rax\no64 retf\n.t: ud2"},
    {"a far return to 32-bit mode below 4 GiB", "push 0x23\npush 0x1000\no64 retf"},
    {"int3", "int3"},
    {"int 3", "int 3"},
    {"icebp", "icebp"},
    {"the trap flag", "pushfq\nor qword [rsp], 0x100\npopfq\nnop\nnop"},
    {"a double free", "push 16\nhostcall HOSTGETMEMORY\npush rax\npush rax\nhostcall HOSTFREEMEMORY\n"
                      "hostcall HOSTFREEMEMORY"},
    {"an over-long copy", "push 16\nhostcall HOSTGETMEMORY\npush 100000000\nlea rcx, [rax+16]\npush rcx\n"
                          "push rax\nhostcall HOSTCOPYMEMORY"},
    // The host functions run in the engine's state, so these go on to the
    // undefined instruction behind them. (The copy's alignment checking is
    // turned off again before it: ThreadSanitizer's own signal handler runs
    // before ours and would fault on it.)
    {"an FFT with every SSE exception unmasked", "push 0\nldmxcsr [rsp]\npop rax\npush 0\npush 2\npush rsi\n"
                                                 "push rsi\nhostcall HOSTFFT\nud2"},
    {"an unaligned copy with alignment checking on", "pushfq\nor dword [rsp], 0x40000\npopfq\npush 8\n"
                                                     "lea rcx, [rsi+5]\npush rcx\nlea rcx, [rsi+1]\npush rcx\n"
                                                     "hostcall HOSTCOPYMEMORY\npushfq\nand dword [rsp], ~0x40000\n"
                                                     "popfq\nud2"},
    // Recursions that run out of the code's stack, host functions that
    // would have written over the engine's frames, or held the thread past
    // the deadline.
    {"host calls recursing until the stack runs out", "deeper: hostcall HOSTGETSAMPLERATE\ncall deeper"},
    {"a zero fill from the stack with a negative length", "push -1\npush rsp\nhostcall HOSTZEROMEMORY\nud2"},
    {"an endless loop of zero fills", "push 1048576\nhostcall HOSTGETMEMORY\nmov rbx, rax\n"
                                      "fill: push 1048576\npush rbx\nhostcall HOSTZEROMEMORY\njmp fill"},
    {"an endless loop of FFTs", "push 8388608\nhostcall HOSTGETMEMORY\nmov rbx, rax\n"
                                "transform: push 0\npush 1048576\npush rbx\npush rbx\nhostcall HOSTFFT\n"
                                "jmp transform"},
    // Slips past the memory the code was given: the first byte past it
    // faults instead of reaching the allocator's records or another
    // thread's stack.
    {"a loop that writes on past its instance data", "write: mov dword [rsi], -1\nadd rsi, 4\njmp write"},
    {"a 9 MB stack frame without a probe", "sub rsp, 9437200\nmov dword [rsp], 0\nadd rsp, 9437200"},
    // Slips a composer makes, each of which once damaged the tracker or a
    // neighbour: each faults in the code that made it, which returns
    // normally when it does not.
    {"a local array filled 28 KB past its end", "sub rsp, 4096\nmov rdi, rsp\nmov ecx, 8192\nmov eax, -1\n"
                                                 "rep stosd\nadd rsp, 4096"},
    {"a delay line wrapped one step late", "push 0\nhostcall HOSTGETCHANNELDATA\nmov dword [rax + 65536], -1"},
    {"an index one before the first channel data area", "push 0\nhostcall HOSTGETCHANNELDATA\nmov dword [rax - 4], 0"},
    {"a zero fill over two channels' data areas", "push 0\nhostcall HOSTGETCHANNELDATA\npush 131072\npush rax\n"
                                                   "hostcall HOSTZEROMEMORY"},
    {"a global table filled past its end", "lea rdi, [rel table]\nmov ecx, 1 << 20\nmov eax, -1\nrep stosd\n"
                                           "jmp done\ntable: times 64 dd 0\ndone:"},
    // (A block's end lies flush against memory that faults; its start does
    // too when it is a whole number of pages, else before it lies unused
    // space of its own page.)
    {"a write just before a block of 4 KB from HostGetMemory", "push 4096\nhostcall HOSTGETMEMORY\n"
                                                                "mov dword [rax - 4], 0"},
    {"a table of 16 floats in a block from HostGetMemory cleared to index 16", "push 64\nhostcall HOSTGETMEMORY\n"
                                                                              "mov rdi, rax\nmov ecx, 17\n"
                                                                              "xor eax, eax\nrep stosd"},
    {"a loop past a large block from HostGetMemory", "push 1048576\nhostcall HOSTGETMEMORY\nmov rdi, rax\n"
                                                      "mov ecx, 262144 + 16\nmov eax, -1\nrep stosd"},
};

// Host calls made with RSI, or the instance header in front of the
// instance data, left wrong: the code is the code's, the host functions take
// the engine's header, and nothing stops.
struct RegistersLeftWrong {
  const char* What;
  const char* Code;
};
inline constexpr RegistersLeftWrong kHostCallsWithRegistersLeftWrong[] = {
    {"RSI cleared", "xor esi, esi\nhostcall HOSTGETSAMPLERATE"},
    {"RSI at an unmapped address", "mov rsi, 0x100000000000\npush 70\nhostcall HOSTGETVALUE"},
    {"RSI at the stack", "mov rsi, rsp\nhostcall HOSTGETCURRENTMASTERCHANNELDATA"},
    {"the instance header written over", "mov qword [rsi-16], 8\nmov qword [rsi-8], 8\n"
                                         "hostcall HOSTGETCURRENTCHANNELDATA"},
};

// An own-format module file whose global Initialize is the given nasm code
// (which must return with RET 16); with a voice, instrument 1 is a code
// instrument whose InstanceProcess is that code (RET 24), played on the
// first row. Fails the current test (and returns nothing) when nasm fails.
std::vector<uint8_t> SongFileWithCode(const std::string& initialize, const std::string& voice = {});

// Frees the channel data areas of a record MakeSong made, then the record.
struct TTestSongDeleter {
  void operator()(morvandelisk::TSongEngine* song) const;
};
using TTestSong = std::unique_ptr<morvandelisk::TSongEngine, TTestSongDeleter>;

// A zeroed song record with what the code host reads: the sample rate, the
// 64 channel records (32..63 background copies of 0..31) and the channel
// data areas.
TTestSong MakeSong();

// A new module (instrument-style or not) holding the image bytes as its
// stored image; not linked.
morvandelisk::TCodeData* MakeModule(bool instrument, const std::vector<uint8_t>& image);

// An instrument whose every voice plays 0.25 on every frame: a neighbour
// whose render shows any harm another module does to it.
inline constexpr char kQuarterVoice[] = R"(
CODE$FUNCTION$INSTANCEPROCESS:
  mov rdi, [rsp+8]
  mov ecx, [rsp+16]
  add ecx, ecx
  mov eax, 0x3E800000
  rep stosd
  mov eax, 1
  ret 24
CODE$INSTANCEDATASIZE: dd 16
)";

// A module of the nasm source (see AssembleNasm) linked into Song; nullptr
// when nasm refuses the source.
morvandelisk::TCodeData* Linked(morvandelisk::TSongEngine* song, bool instrument, const std::string& source);

// Instrument Number of Song a code instrument of Module, at full volume and
// C4 speed 8363.
void MakeCodeInstrument(morvandelisk::TSongEngine* song, int number, morvandelisk::TCodeData* module);

// Empties the notice queue and its counts of notices past its room.
void DrainNotices();

struct TRendered {
  std::vector<float> Mix;
  std::vector<float> Neighbour;  // channel 0's left + right, frame by frame (its scope)
};

// Plays Song from its start and renders Frames in blocks of 512, as the
// sound card's callback asks, keeping the mix and channel 0's scope.
TRendered Render(morvandelisk::TSongEngine* song, int frames);

// How many mappings the process holds (/proc/self/maps), its own only:
// ThreadSanitizer maps shadow memory for every range the process maps and,
// when the range is unmapped, only gives the shadow's pages back, so its
// mappings stay split after the song closes (some thousand for a large
// song). Its shadow and meta ranges on x86-64 Linux, in the layouts of its
// versions so far, lie within [2^40, 2^45) and [0x300000000000,
// 0x400000000000); nothing of the process is mapped there.
int ProcessMappings();

}  // namespace codetest

// Skips a test that needs the code host's deadline in a ThreadSanitizer
// build: the sanitizer holds an asynchronous signal back until the thread
// enters a function it intercepts, which compiled code stuck in a loop never
// does, so the watchdog cannot interrupt it there.
#if defined(__SANITIZE_THREAD__)
#define MORVANDELISK_REQUIRE_CODE_DEADLINE() \
  GTEST_SKIP() << "ThreadSanitizer holds the watchdog's signal back: no deadline for compiled code here"
#else
#define MORVANDELISK_REQUIRE_CODE_DEADLINE() static_cast<void>(0)
#endif
