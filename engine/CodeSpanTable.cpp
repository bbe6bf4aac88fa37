#include "engine/CodeSpanTable.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <new>
#include <vector>

namespace morvandelisk {
namespace codespans {
namespace {

struct TRetired {
  void* What;
  void (*Delete)(void*);
  std::uint64_t Epoch;
};

// One for each thread that has read; kept for the process's life, taken
// again by later threads.
struct TReader {
  std::atomic<std::uint64_t> Epoch{0};  // 0: not reading
  std::atomic<bool> Taken{false};
  TReader* Next = nullptr;
};

std::atomic<TSpanTable*> gSpanTable{nullptr};
std::atomic<std::uint64_t> gEpoch{1};
std::atomic<TReader*> gReaders{nullptr};

std::mutex& SpansLock() {
  static auto* lock = new std::mutex;  // spans may go until the process ends
  return *lock;
}
// Under SpansLock: every span by Start, and what waits to be deleted.
std::map<std::uintptr_t, TSpan>& AllSpans() {
  static auto* spans = new std::map<std::uintptr_t, TSpan>;
  return *spans;
}
std::map<std::uintptr_t, TSpan>& EngineStacks() {
  static auto* stacks = new std::map<std::uintptr_t, TSpan>;
  return *stacks;
}
std::vector<TRetired>& RetiredThings() {
  static auto* retired = new std::vector<TRetired>;
  return *retired;
}

// Under SpansLock: deletes what no reader can still see.
void Reclaim() {
  auto& retired = RetiredThings();
  if (retired.empty()) return;
  std::uint64_t oldest = ~std::uint64_t{0};
  for (TReader* r = gReaders.load(); r != nullptr; r = r->Next) {
    const std::uint64_t epoch = r->Epoch.load();
    if (epoch != 0 && epoch < oldest) oldest = epoch;
  }
  std::erase_if(retired, [&](const TRetired& thing) {
    if (thing.Epoch > oldest) return false;
    thing.Delete(thing.What);
    return true;
  });
}

// Under SpansLock: What, already out of every reader's reach, is deleted once
// no reader that started before now reads.
void RetireLocked(void* what, void (*remove)(void*)) {
  const std::uint64_t epoch = gEpoch.fetch_add(1) + 1;
  try {
    RetiredThings().push_back(TRetired{what, remove, epoch});
  } catch (const std::bad_alloc&) {
    // Kept rather than deleted under a reader's feet.
  }
  Reclaim();
}

void DeleteTable(void* table) { std::free(table); }

// Under SpansLock: publishes AllSpans as the table; false (the old table
// stays) when there is no memory for it.
bool PublishSpans() {
  const auto& spans = AllSpans();
  const auto& stacks = EngineStacks();
  const std::size_t count = spans.size() + stacks.size();
  auto* table =
      static_cast<TSpanTable*>(std::malloc(sizeof(TSpanTable) + (count == 0 ? 0 : count - 1) * sizeof(TSpan)));
  if (table == nullptr) return false;
  table->StackCount = stacks.size();
  table->Count = spans.size();
  table->Spans = table->Stacks + stacks.size();
  std::size_t k = 0;
  for (const auto& [start, span] : stacks) new (&table->Stacks[k++]) TSpan(span);
  for (const auto& [start, span] : spans) new (&table->Stacks[k++]) TSpan(span);
  TSpanTable* old = gSpanTable.exchange(table);
  if (old != nullptr) RetireLocked(old, DeleteTable);
  return true;
}

TReader* NewReader() {
  for (TReader* r = gReaders.load(); r != nullptr; r = r->Next) {
    bool expected = false;
    if (!r->Taken.load(std::memory_order_relaxed) && r->Taken.compare_exchange_strong(expected, true)) return r;
  }
  auto* reader = new (std::nothrow) TReader;
  if (reader == nullptr) return nullptr;
  reader->Taken.store(true);
  TReader* head = gReaders.load();
  do {
    reader->Next = head;
  } while (!gReaders.compare_exchange_weak(head, reader));
  return reader;
}

__attribute__((tls_model("initial-exec"))) thread_local TReader* tReader = nullptr;

// Gives the thread's reader back when the thread ends.
struct TReaderRelease {
  ~TReaderRelease() {
    if (tReader == nullptr) return;
    tReader->Epoch.store(0);
    tReader->Taken.store(false);
    tReader = nullptr;
  }
};

}  // namespace

bool AddSpan(const TSpan& span) {
  const std::lock_guard<std::mutex> hold(SpansLock());
  auto& spans = span.Kind == TCodePieceKind::EngineStack ? EngineStacks() : AllSpans();
  try {
    if (!spans.emplace(span.Start, span).second) return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (PublishSpans()) return true;
  spans.erase(span.Start);
  return false;
}

void RemoveSpan(std::uintptr_t start) {
  const std::lock_guard<std::mutex> hold(SpansLock());
  if (AllSpans().erase(start) != 0) PublishSpans();
}

void RemoveEngineStackSpan(std::uintptr_t start) {
  const std::lock_guard<std::mutex> hold(SpansLock());
  if (EngineStacks().erase(start) != 0) PublishSpans();
}

void ChangeSpanBy(std::uintptr_t start, void (*change)(TSpan&, void*), void* context) {
  const std::lock_guard<std::mutex> hold(SpansLock());
  const auto found = AllSpans().find(start);
  if (found == AllSpans().end()) return;
  change(found->second, context);
  PublishSpans();
}

void Retire(void* what, void (*remove)(void*)) {
  const std::lock_guard<std::mutex> hold(SpansLock());
  RetireLocked(what, remove);
}

bool TakeReader() noexcept {
  if (tReader != nullptr) [[likely]]
    return true;
  static thread_local TReaderRelease release;
  (void)release;
  tReader = NewReader();
  return tReader != nullptr;
}

TSpanRead::TSpanRead() noexcept {
  if (!TakeReader()) [[unlikely]] {
    SpansLock().lock();
    locked_ = true;
  } else {
    tReader->Epoch.store(gEpoch.load());
  }
  table_ = gSpanTable.load();
}

TSpanRead::~TSpanRead() {
  if (locked_) {
    SpansLock().unlock();
  } else {
    tReader->Epoch.store(0);
  }
}

std::size_t FirstSpanPast(const TSpanTable& table, std::uintptr_t start) {
  std::size_t low = 0, high = table.Count;
  // Spans do not overlap, so their Ends are sorted as their Starts are.
  while (low < high) {
    const std::size_t middle = (low + high) / 2;
    if (table.Spans[middle].End <= start) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low;
}

}  // namespace codespans

bool NoteEngineStack(std::uintptr_t low, std::uintptr_t high) {
  if (high <= low) return false;
  codespans::TSpan span;
  span.Start = span.Given = low;
  span.End = high;
  span.Bytes = high - low;
  span.Kind = TCodePieceKind::EngineStack;
  return codespans::AddSpan(span);
}

void ForgetEngineStack(std::uintptr_t low) { codespans::RemoveEngineStackSpan(low); }

bool PrepareCodeRangeChecks() noexcept { return codespans::TakeReader(); }

}  // namespace morvandelisk
