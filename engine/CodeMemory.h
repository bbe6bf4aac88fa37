// The memory compiled song code reaches by a pointer, and every rule of its
// layout. Song code indexes memory without bounds checks, and an index a
// little past either end (a loop that runs to <= instead of <, a ring index
// wrapped one late, a filter's tail read from frame -1) is the most ordinary
// slip there is. In the heap it would overwrite the allocator's records, or
// the tracker's or another module's data, and the damage would show far from
// its cause. So no piece of this memory lies beside anything else:
//
// - every piece is a mapping of its own (or, for a module's heap blocks, a
//   page run in that module's own arena, shared only with blocks of the
//   same module);
// - kGuardBefore inaccessible bytes lie before it and kGuardAfter after it;
//   its end is flush against the guard after it (up to 15 bytes of slack
//   keep its start 16-byte aligned; a code image, whose sections may be
//   page-aligned, starts on a page and leaves the rest of its last page as
//   slack), and the bytes between the guard before and its start (when the
//   piece is not a whole number of pages) are nobody's;
// - its bookkeeping lies in the tracker's heap, apart from it, so a stray
//   write can never make a free release the wrong pages.
//
// The pieces: a module's instances, its voice buffers and channel list
// (CodeModules.cpp), its image (in the code range the system-call trap
// watches), each channel's data area (SongInit.cpp), every sample's frames
// (everything that makes, grows or frees them goes through the functions
// below), the blocks HostGetMemory hands out (HostFunctions.cpp), and the
// stack compiled code runs on, one per thread that calls code (CodeCall.cpp).
// A write past a piece faults in the code that made it, which the code host
// recovers: the module is stopped and named.
//
// What it costs: a piece takes whole pages of memory (a short sample of a
// few hundred frames one page, 4 KiB, where the heap took its bytes), and
// up to three of the system's memory mappings (the guard before, the piece,
// the guard after; vm.max_map_count is 65,530 by default). Measured with
// /proc/self/maps: a code instrument takes about 134 (a buffer for each of
// its 64 voices); a song of 99 code instruments, 99 samples and 10,000
// small heap blocks 17,725 in all (2,048 of its blocks on their own); the
// heap blocks of one song never more than 2 x (kCodeHeapPiecesPerSong +
// kCodeHeapSmallBlocksOnTheirOwn) plus one per module. The song record
// itself takes four more, however large the song (SongRecordView below).
#pragma once

#include <cstddef>
#include <cstdint>

namespace morvandelisk {

struct TSongEngine;
struct TPlaybackChannel;

// Inaccessible bytes before and after every piece: a write that overshoots
// by less than these faults; one that jumps further is the code's wild write.
inline constexpr std::size_t kGuardBefore = std::size_t{64} << 10;
inline constexpr std::size_t kGuardAfter = std::size_t{1} << 20;

// ---------------------------------------------------------------------------
// The gate. Under a limit on the process's address space (RLIMIT_AS, as
// `ulimit -v` sets) the program keeps below it what it may still take
// itself once a song is open (KeepAddressSpaceForTheTracker: the threads
// it starts later, its windows and dialogs, the WAV export, the
// visualizers, as measured for each program), and the share of the mixer's
// workers none of them has reserved (MixerWorkers.h). A song's code never
// takes that: none of the pieces mapped for it (its instances, voice
// buffers, channel list, the stand-in its sample code writes to, its heap
// arenas) is mapped where it would leave less (AddressSpaceLeftForSongCode
// decides, for all of them). Its image is not held to it: the code range,
// reserved from the start, already holds its pages. The tracker's own
// pieces (sample frames, channel data areas, the code stack of each of its
// threads) may use what is kept: that is what it is kept for. What is kept
// does not depend on the limit, and what the tracker itself reserves grows
// with it by at most three eighths of what it grows (the code range by an
// eighth, the workers' share by at most a quarter), never at once, so what
// is left for a song's code only grows as the limit does: a piece had
// under one limit is had under every higher one (after the same pieces
// before it).
enum class TAddressSpaceUse : std::uint8_t { Tracker, SongCode };

// What the program keeps: one figure for each program, set before any song
// is opened (the window's is its own, app/FormMain.h). Where none is set,
// kTrackersKeptAddressSpace, what rendering, saving or measuring a song may
// still take once it is open: songprobe keeps that (measured there: about
// 1 MiB, its render buffers and a small song's saved bytes).
inline constexpr std::size_t kTrackersKeptAddressSpace = std::size_t{16} << 20;
void KeepAddressSpaceForTheTracker(std::size_t bytes);
std::size_t TrackersKeptAddressSpace();
// The process's limit on its address space (RLIMIT_AS); 0 when it has none.
std::size_t AddressSpaceLimit();
// What of the address space below the process's limit is left beyond what
// the tracker keeps, now: SIZE_MAX without a limit, or where the process's
// mapped size cannot be read.
std::size_t AddressSpaceLeftForSongCode();
// Whether Bytes more of address space leave what the tracker keeps. The one
// place that decides it: every mapping of a song's code asks it.
bool AddressSpaceLeavesTheTrackersOwn(std::size_t bytes);
// A mapping of a song's code the gate refused: the address space it asked
// for (its guards included), and what was left beyond what is kept.
struct TAddressSpaceRefusal {
  std::size_t Asked = 0;
  std::size_t Left = 0;
};

// ---------------------------------------------------------------------------
// Guarded pieces

// Bytes zeroed, 16-byte aligned; nullptr on failure (bytes 0 gives a block of
// 16 bytes). Refused: with SongCode, where the mapping would leave less
// than the tracker keeps, what the gate refused (else Asked 0).
std::uint8_t* AllocateGuarded(std::size_t bytes, TAddressSpaceUse use = TAddressSpaceUse::Tracker,
                              TAddressSpaceRefusal* refused = nullptr);

// Count blocks of Bytes bytes each in one mapping, each flush against an
// inaccessible page of its own (so no block's overrun reaches another's):
// block k starts at the result + k x *Stride. Zeroed; nullptr on failure
// (Refused as for AllocateGuarded).
std::uint8_t* AllocateGuardedBlocks(std::size_t bytes, std::size_t count, std::size_t* stride,
                                    TAddressSpaceUse use = TAddressSpaceUse::Tracker,
                                    TAddressSpaceRefusal* refused = nullptr);

// Frees what AllocateGuarded or AllocateGuardedBlocks returned; nullptr is
// ignored.
void FreeGuarded(std::uint8_t* data);

// Zeroes Bytes from Data, a block of AllocateGuarded: whole pages go back to
// the system and read as zero again (a fresh block's pages are never
// touched: resetting a song costs no memory), the rest is cleared.
void ZeroGuarded(std::uint8_t* data, std::size_t bytes);

// ---------------------------------------------------------------------------
// Sample frames: Frames interleaved stereo frames of float (8 bytes each), the
// one allocator of TSongInstrument::SampleData. Every place that makes,
// grows or frees a sample's frames uses these, never the C library's.

// Zeroed frames; nullptr on failure or past kMaxSampleFrameCount (Frames 0
// gives a valid empty block).
float* AllocateSampleFrames(std::size_t frames);
// The first min(OldFrames, NewFrames) frames of Frames in a block of
// NewFrames (the rest zero); Frames is freed. On failure nullptr, and Frames
// stays as it was. Frames nullptr allocates.
float* ResizeSampleFrames(float* frames, std::size_t oldFrames, std::size_t newFrames);
// A new block holding a copy of Count frames from Source; nullptr on failure.
float* CopySampleFrames(const float* source, std::size_t count);
// Frees what the functions above returned; nullptr is ignored.
void FreeSampleFrames(float* frames);

// The most frames one sample may hold (32 GiB of floats: beyond anything a
// file or an edit makes, and far from overflowing a size computation).
inline constexpr std::size_t kMaxSampleFrameCount = std::size_t{1} << 32;

// ---------------------------------------------------------------------------
// Code images, inside the code range (platform/ExecutableMemory.h): Bytes
// readable, writable and executable, zeroed, starting on a page, with the
// guards around them. nullptr when the range is full or was never reserved.
// It does not ask the gate: the range is reserved from the start, so an
// image takes no more of the address space, whatever the limit.
std::uint8_t* MapCodeImage(std::size_t bytes);
void UnmapCodeImage(std::uint8_t* image);

// ---------------------------------------------------------------------------
// The heap of compiled code (HostGetMemory). Every module's blocks lie in
// arenas of its own: address ranges reserved (inaccessible) until its song
// closes, which nothing else is ever mapped into, with kGuardBefore and
// kGuardAfter inaccessible bytes at their ends. They grow by need: the
// module's first block reserves an arena of kCodeHeapFirstArenaBytes (or
// four times what that block needs, a power of two), each later one twice
// the last, and at least four times the piece it is made for, up to
// kCodeHeapArenaBytes; where the address space for that is not had, an
// arena down to the least power of two that holds the piece (at least
// kCodeHeapFirstArenaBytes), before the block is refused. So a module that
// asks for 64 bytes reserves 5 MiB of address space, not a gigabyte, and
// one that asks for 200 MiB gets it in 256 MiB where 1 GiB is not left;
// one that uses its whole share at most
// 2 GiB plus the arenas its fragmentation forces (below). No arena is
// reserved that would leave less than the tracker keeps (TAddressSpaceUse
// above): the block is refused (AddressSpace) and told. In
// them every piece is followed by an
// inaccessible page: a block larger than kSharedHeapBlockLimit, and the
// song's first kCodeHeapSmallBlocksOnTheirOwn smaller ones (at most
// kCodeHeapSmallBlocksOnTheirOwnPerModule of each module), are pieces of
// their own, their ends flush against that page (16-byte aligned: up to 15
// bytes of slack); the song's other small blocks share slabs (of at least
// 512 KiB) with blocks of the same module and size class only. So a write a little past a block
// faults, or lands in its own module's memory; it never reaches another
// module's or the tracker's. A freed piece becomes inaccessible, and only
// the same module's later blocks take its addresses, once that module has
// gone round its arenas: a pointer kept after any number of frees reaches
// an inaccessible page or its own module's memory. Not zeroed (a block in a
// slab may hold what an earlier block of its module left).
//
// Placement: next fit over all the module's arenas in the order they came;
// past the last gap, while its arenas hold less than kCodeHeapArenaBytes
// in all, the module gets one more (so a freed block's addresses stay
// inaccessible at least as long as with one arena of that size), else (or
// where that arena's address space is not had) it wraps round; when no
// free extent of any of them holds the piece, the module gets one more
// arena. The range checks (JudgeCodeRange) see which blocks are live
// through each arena's page index, without a lock. So a request within the module's share (HostFunctions.h) succeeds
// whatever the module kept between its earlier blocks, as long as the
// address space and the mappings are had (the pieces never run out before
// the share: kCodeHeapSlabCharge). Arenas smaller than kCodeHeapArenaBytes
// double, so a module has at most kCodeHeapGrowingArenas of them, but for
// those made smaller where the address space was short (each holds at
// least the piece it was made for). A
// module's blocks, the new one with them, are at most a quarter of a full
// arena (its share), so a full arena with no gap for the new one holds at
// least three of the module's pieces (two pieces, slabs of 512 KiB among
// them, leave three gaps of over 766 MiB less the new block, one of which
// holds it): a module has at most (kCodeHeapPiecesPerModule +
// kCodeHeapSmallBlocksOnTheirOwnPerModule) / 3 + 1 full arenas besides.
// nullptr on failure, *Why saying which: past
// kCodeHeapPiecesPerSong or kCodeHeapPiecesPerModule (which the slabs'
// least charge, kCodeHeapSlabCharge, makes past the song's or the module's
// share), or when the system refuses a mapping or the address space of an
// arena.
//
// What it costs (measured, /proc/self/maps): a piece takes about two of the
// system's mappings (its data, the page after it), a slab of up to 32,768
// small blocks the same; each arena one more. 10,000 get/free cycles (of 64
// bytes, 4,000, 300,000, or ever larger sizes) take the arena's one mapping
// and under 200 KiB (page tables), whatever the sizes. A song of 99 code
// instruments, 99 samples and 10,000 heap blocks needs about 17,700
// mappings in all (vm.max_map_count is 65,530 by default); the pieces of
// one song never take more than twice kCodeHeapPiecesPerSong +
// kCodeHeapSmallBlocksOnTheirOwn (12,288). The worst song measured (99
// code instruments with voices, a global Process, 99 samples, four modules
// keeping their 512 small blocks on their own and then a piece for every
// block until their shares are used up: 6,140 pieces, the most a song's
// shares allow): 25,753.
inline constexpr std::size_t kCodeHeapArenaBytes = std::size_t{1} << 30;
inline constexpr std::size_t kCodeHeapFirstArenaBytes = std::size_t{4} << 20;
inline constexpr std::size_t kCodeHeapGrowingArenas = 8;  // 4 MiB to 512 MiB
static_assert(kCodeHeapFirstArenaBytes << kCodeHeapGrowingArenas == kCodeHeapArenaBytes);
// What an arena of Bytes reserves of the address space, its guards included.
constexpr std::size_t CodeHeapArenaReservation(std::size_t bytes) { return kGuardBefore + bytes + kGuardAfter; }
inline constexpr std::size_t kSharedHeapBlockLimit = std::size_t{256} << 10;
inline constexpr std::size_t kCodeHeapSmallBlocksOnTheirOwn = 2048;
inline constexpr std::size_t kCodeHeapPiecesPerSong = 4096;
// One module takes at most a quarter of its song's pieces (as it may take at
// most a quarter of its song's memory, HostFunctions.h), and at most a
// quarter of the small blocks on their own, so that its slabs always find
// pieces: one module that hoards blocks never leaves a neighbour's block
// without a piece (it would take four, as it takes four to use up the
// song's memory).
inline constexpr std::size_t kCodeHeapPiecesPerModule = kCodeHeapPiecesPerSong / 4;
inline constexpr std::size_t kCodeHeapSmallBlocksOnTheirOwnPerModule = kCodeHeapSmallBlocksOnTheirOwn / 4;
// The least a slab counts against its module's share and its song's
// (HostFunctions.h), however few blocks it holds: what its blocks are
// charged, raised to this. With it every piece counted against the bounds
// above (a slab, or a block larger than kSharedHeapBlockLimit) counts at
// least this much, and kCodeHeapPiecesPerModule of them are the module's
// share, kCodeHeapPiecesPerSong the song's: the pieces never run out
// before the memory (small blocks on their own are not counted: past their
// own bounds the next ones go to slabs).
inline constexpr std::size_t kCodeHeapSlabCharge = std::size_t{256} << 10;
static_assert(kCodeHeapPiecesPerModule * kCodeHeapSlabCharge == std::size_t{256} << 20);
static_assert(kCodeHeapPiecesPerSong * kCodeHeapSlabCharge == std::size_t{1} << 30);
// Owner is the module the block is for (any identity: it is only compared).
// Why a block was refused: the system's address space for an arena, a
// mapping the system refused (vm.max_map_count, or no memory), or the
// module's or the song's pieces all taken (which the slabs' least charge
// makes the module's or the song's share used up).
enum class TCodeHeapRefusal : std::uint8_t { None, AddressSpace, Mapping, ModulePieces, SongPieces };
// Reserved, with AddressSpace: the reservation that was refused.
void* AllocateCodeHeapBlock(const void* song, const void* owner, std::size_t bytes, TCodeHeapRefusal* why = nullptr,
                            std::size_t* reserved = nullptr);
// What the slabs of module Owner, and of all Song's modules (gone ones
// too), count beyond the charge of the blocks in them (kCodeHeapSlabCharge).
struct TCodeHeapSlabCharge {
  std::size_t Module = 0;
  std::size_t Song = 0;
};
TCodeHeapSlabCharge CodeHeapSlabCharge(const void* song, const void* owner);
// Bytes is the size the block was asked with; the caller's table knows it
// and that Block is live.
void FreeCodeHeapBlock(void* block, std::size_t bytes);
// Frees every block of Song at once, and gives its arenas back (the song
// closes).
void FreeCodeHeapBlocks(const void* song);
// Whose arena [Start, End) touches: its song and owner (nullptr when the
// module is gone); Inside false when it touches none.
struct TCodeHeapPlace {
  bool Inside = false;
  const void* Song = nullptr;
  const void* Owner = nullptr;
};
TCodeHeapPlace CodeHeapPlaceOf(std::uintptr_t start, std::uintptr_t end);
// How many arenas the module Owner of Song holds.
std::size_t CodeHeapArenaCount(const void* song, const void* owner);
// The module is gone: its arena stays its song's, with the blocks in it,
// and no longer counts as anyone's (a new module at its address gets an
// arena of its own).
void ForgetCodeHeapOwner(const void* owner);

// ---------------------------------------------------------------------------
// Whose every piece is, and what a range handed to a host function may
// touch. A host function asks JudgeCodeRange once for each range compiled
// code hands it, before a byte of it is touched. The answer comes from a
// table of the pieces, the heap arenas and the engine's stacks that is
// replaced, never changed, when memory is got or freed (and a page index
// of each arena that says which blocks are live): a range check takes no
// lock and never waits on another thread, however often other threads get
// or free memory, link or load.
//
// Channel data areas and sample frames, and pieces nobody marked, are
// Shared: any module's code may use them within their bounds.
enum class TCodePieceKind : std::uint8_t { Shared, Image, Instances, Buffers, Stack, Heap, EngineStack };
// Marks what AllocateGuarded, AllocateGuardedBlocks or MapCodeImage handed
// out as Owner's (a module: any identity, only compared). Code stacks are
// marked Stack by AllocateCodeStack, heap arenas are their module's. Bytes,
// when smaller than what was asked for, is what the piece holds from there
// on (a code image mapped with slack: the image's own size).
void SetCodePieceOwner(const void* piece, const void* owner, TCodePieceKind kind, std::size_t bytes = ~std::size_t{0});

enum class TCodeRangeUse : std::uint8_t {
  Usable,         // wholly inside what one piece handed out: the caller's, or Shared
  NotCodeMemory,  // touches no piece: the tracker's own memory, or none
  EngineStack,    // touches a thread's own stack
  Foreign,        // touches (guards included) another module's piece, or another call's code stack
  ForeignHeap,    // touches another module's heap arena (OverBlock: one of its live blocks)
  FreedBlock,     // touches the caller's heap arena outside every live block
  PastBlock,      // touches a live block of the caller's without lying wholly inside it
  PastEnd,        // starts inside what a piece handed out, and runs past it (or starts in the guard after)
  BeforeStart,    // reaches what a piece handed out from before it, or starts in the guard before it
};
struct TCodeRangeVerdict {
  TCodeRangeUse Use = TCodeRangeUse::NotCodeMemory;
  TCodePieceKind Kind = TCodePieceKind::Shared;
  const void* Owner = nullptr;  // whose piece: nullptr for a module that is gone, a stack
  bool OverBlock = false;       // ForeignHeap: the range touches a live block
  std::uintptr_t Block = 0;     // PastEnd, BeforeStart: the first byte of the block judged
};
// The verdict on [Start, End) (End > Start, no wrap) for code of module
// Owner running on the code stack whose Low is OwnStack. The first foreign
// thing the range touches decides (an engine stack before all); then the
// caller's own heap arena; then the piece it starts in, or reaches.
// Async-signal-unsafe (it may note the thread on first use), lock-free.
TCodeRangeVerdict JudgeCodeRange(std::uintptr_t start, std::uintptr_t end, const void* owner,
                                 std::uintptr_t ownStack) noexcept;

// ---------------------------------------------------------------------------
// The stack compiled code runs on: [Low, Top), Top 16-byte aligned, with
// kCodeStackGuardBelow inaccessible bytes below Low and kGuardAfter above
// Top. Zero Top on failure.
inline constexpr std::size_t kCodeStackSize = std::size_t{8} << 20;
inline constexpr std::size_t kCodeStackGuardBelow = std::size_t{64} << 20;
// What one code stack reserves of the address space, its guards included.
inline constexpr std::size_t kCodeStackReservation = kCodeStackGuardBelow + kCodeStackSize + kGuardAfter;
struct TCodeStack {
  std::uintptr_t Low = 0;
  std::uintptr_t Top = 0;
};
TCodeStack AllocateCodeStack();
void FreeCodeStack(const TCodeStack& stack);

// ---------------------------------------------------------------------------
// The song record as compiled code sees it. The 16 bytes in front of each
// instance's data (CodeData.h) point at the song record and the channel
// record for the code to read; a store there would change the song (its
// title, another instrument's sound, what Ctrl+S saves) or the engine's
// pointers. So every record lies in a memory file mapped twice
// (TSongEngine::operator new): the engine's view, writable, and a
// read-only view of the same pages, which is what the header points at,
// with memory that faults on either side of it, each as large as the
// record (so a store a little before or past the records through the
// header faults too, and never reaches the writable pages). What the code
// reads is always the record as it is now; a store through the header
// faults in the code that made it, which is stopped and named, and the
// song is unchanged. Host functions are given the engine's own header
// (CodeCall.h), never the view. Four of the system's memory mappings a
// record, whatever the song holds, all given back when the record is
// deleted. Where the system makes no memory file, the view stays
// inaccessible: code that reads through the header is stopped instead.
// Nullptr for a nullptr song; the channel's view nullptr for a channel
// that is not one of Song's records.
const TSongEngine* SongRecordView(const TSongEngine* song);
const TPlaybackChannel* ChannelRecordView(const TSongEngine* song, const TPlaybackChannel* channel);
// Whether Address lies in Song's view (false for a nullptr song). Reads
// nothing: a signal handler may ask.
bool InSongRecordView(const TSongEngine* song, std::uintptr_t address) noexcept;
// Whether a store of Bytes that faulted at Address reached Song's view: one
// that starts in it, or in the gap before it and runs into it (a store that
// straddles the two faults at its first byte, in the gap). Reads nothing.
bool StoreReachesSongRecordView(const TSongEngine* song, std::uintptr_t address, std::size_t bytes) noexcept;

// ---------------------------------------------------------------------------
// Which pages of this process may hold data: for each of Count pages from
// FirstPage (a page-aligned address), true when the page is in memory or
// swapped out, false when it was never written or was given back (it reads
// as zero). False when the system does not tell (then every page may hold
// data). Read from /proc/self/pagemap; costs a system call, not a look at
// the pages, so a copy of large, mostly untouched memory need not read it.
bool PagesMayHoldData(std::uintptr_t firstPage, std::size_t count, bool* mayHoldData);
// What PagesMayHoldData answers where /proc/self/pagemap cannot be read: the
// pages mincore finds resident, when no swap is in use (a page only read
// counts as holding data); false (not known) with swap. Without it a copy
// of large instances would read every page of them, which for 64 voices of
// 15 MiB takes seconds.
bool PagesResidentWithoutSwap(std::uintptr_t firstPage, std::size_t count, bool* mayHoldData);

}  // namespace morvandelisk
