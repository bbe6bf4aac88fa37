// What the host functions' range checks read: every piece of code memory,
// heap arena and engine stack is a span of the published table, a sorted
// array replaced whole (under the table's lock) whenever one comes or goes,
// and never changed once published: a reader takes it with one atomic load.
// What it replaces is retired and deleted only once no reader that could
// have loaded it is still reading (each reader notes, while it reads, the
// epoch it started in; a retired thing is deleted once every reader's noted
// epoch is past the one it was retired in). Readers wait for no writer (but
// for a thread that had no memory for its reader, whose reads then hold the
// lock; the threads that call code take theirs as they are prepared), and
// writers, which hold the lock among themselves, wait for no reader: what
// cannot be deleted yet waits for a later write. Not for use outside
// engine/ (CodeMemory.cpp fills it, JudgeCodeRange reads it, and the
// threads that call code note their stacks and take their readers here).
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/CodeMemory.h"

namespace morvandelisk::codespans {

// A heap arena's page index (CodeMemory.cpp): which of its blocks are live.
struct TArenaIndex;

struct TSpan {
  std::uintptr_t Start = 0, End = 0;
  const void* Song = nullptr;  // Heap: the song of its module  // the whole mapping, guards included
  std::uintptr_t Given = 0;    // the first byte handed out (block 0)
  std::size_t Bytes = 0;       // handed out in each block
  std::size_t Stride = 0;      // from one block to the next
  std::size_t Count = 1;       // blocks
  TCodePieceKind Kind = TCodePieceKind::Shared;
  const void* Owner = nullptr;
  TArenaIndex* Arena = nullptr;  // Heap: its live blocks
};

// The engine stacks first (a thread's stack may reach past what is mapped
// of it, over later mappings: they are looked at one by one), then the
// pieces and arenas, which never overlap, by Start.
struct TSpanTable {
  std::size_t StackCount = 0;
  std::size_t Count = 0;
  TSpan* Spans = nullptr;  // Count of them, after the stacks
  TSpan Stacks[1];
};

// Adds Span (an EngineStack among the stacks) and publishes the table;
// false, and nothing changed, when one starts there or there is no memory.
bool AddSpan(const TSpan& span);

// A span that goes is out of the table before its memory is given back, so
// no reader judges a range by memory that may be mapped again. Without the
// memory for a new table it stays published (a range over it is judged as
// over what it was).
void RemoveSpan(std::uintptr_t start);
void RemoveEngineStackSpan(std::uintptr_t start);

// Change(span, Context) on the span that starts at Start, then publishes.
void ChangeSpanBy(std::uintptr_t start, void (*change)(TSpan&, void*), void* context);
template <typename TChange>
void ChangeSpan(std::uintptr_t start, TChange change) {
  ChangeSpanBy(
      start, [](TSpan& span, void* context) { (*static_cast<TChange*>(context))(span); }, &change);
}

// What, already out of every reader's reach, is deleted once no reader that
// started before now reads (takes the table's lock).
void Retire(void* what, void (*remove)(void*));

// The thread's reader, taken on first use (the threads that run code take
// theirs as they are prepared, before any song code:
// PrepareCodeRangeChecks). False where there is no memory for it.
bool TakeReader() noexcept;

// A read of the table and what it leads to, in the thread's reader. Where
// no reader can be had (no memory for one), the read holds the table's lock.
class TSpanRead {
 public:
  TSpanRead() noexcept;
  ~TSpanRead();
  TSpanRead(const TSpanRead&) = delete;
  TSpanRead& operator=(const TSpanRead&) = delete;
  const TSpanTable* Table() const { return table_; }

 private:
  const TSpanTable* table_ = nullptr;
  bool locked_ = false;
};

// The index of the first span of Table whose End is past Start.
std::size_t FirstSpanPast(const TSpanTable& table, std::uintptr_t start);

}  // namespace morvandelisk::codespans

namespace morvandelisk {

// A thread's own stack [Low, High), which no range handed to a host function
// may touch (the code has a stack of its own). False when it could not be
// noted (no memory).
bool NoteEngineStack(std::uintptr_t low, std::uintptr_t high);
void ForgetEngineStack(std::uintptr_t low);

// Takes the calling thread's place among the range checks' readers (a
// small allocation, once a thread), so that its first check allocates
// nothing; a thread that calls code does so before any song code runs.
// False without the memory for it: the thread's checks then wait for
// whoever changes the table.
bool PrepareCodeRangeChecks() noexcept;

}  // namespace morvandelisk
