// Where song records live: each in a memory file mapped twice, writable for
// the engine and read-only for compiled code (CodeMemory.h).

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <new>

#include "engine/CodeMemory.h"
#include "engine/MorvandeliskEngine.h"

#if defined(__SANITIZE_ADDRESS__)
#define MORVANDELISK_LEAK_ROOTS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define MORVANDELISK_LEAK_ROOTS 1
#endif
#endif
#if defined(MORVANDELISK_LEAK_ROOTS)
#include <sanitizer/lsan_interface.h>
#endif

namespace morvandelisk {

namespace {

constexpr std::size_t kPage = 4096;
// The record's pages. One reservation holds the record, a gap as large, its
// read-only view and another such gap: the view of any byte of a record
// lies 2 x kRecordBytes above it, and a store through the view's pointers
// up to a whole record's size before its start or past its end faults
// too, rather than reaching the record's writable pages or whatever the
// system maps next.
constexpr std::size_t kRecordBytes = (sizeof(TSongEngine) + kPage - 1) / kPage * kPage;
constexpr std::size_t kViewDistance = 2 * kRecordBytes;
constexpr std::size_t kReservation = 4 * kRecordBytes;

}  // namespace

void* TSongEngine::operator new(std::size_t bytes) {
  if (bytes > kRecordBytes) throw std::bad_alloc();
  void* const reserved = mmap(nullptr, kReservation, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (reserved == MAP_FAILED) throw std::bad_alloc();
  auto* const base = static_cast<std::uint8_t*>(reserved);
  const int file = memfd_create("morvandelisk song record", MFD_CLOEXEC);
  bool mapped = false;
  if (file >= 0) {
    mapped = ftruncate(file, static_cast<off_t>(kRecordBytes)) == 0 &&
             mmap(base, kRecordBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, file, 0) != MAP_FAILED &&
             mmap(base + kViewDistance, kRecordBytes, PROT_READ, MAP_SHARED | MAP_FIXED, file, 0) != MAP_FAILED;
    close(file);  // the mappings keep the file
  }
  if (!mapped) {
    // Without a second view of the same pages, the record is plain memory
    // and its view stays inaccessible: code that reads the record through
    // its header is stopped at the first read, and never writes into it.
    if (mmap(base, kRecordBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) ==
            MAP_FAILED ||
        mmap(base + kViewDistance, kRecordBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_NORESERVE, -1,
             0) == MAP_FAILED) {
      munmap(base, kReservation);
      throw std::bad_alloc();
    }
  }
#if defined(MORVANDELISK_LEAK_ROOTS)
  // The leak checker reads the heap and the program's own data, not
  // mappings it did not make: the blocks the record points at would count
  // as lost.
  __lsan_register_root_region(base, kRecordBytes);
#endif
  return base;
}

void TSongEngine::operator delete(void* record) noexcept {
  if (record == nullptr) return;
#if defined(MORVANDELISK_LEAK_ROOTS)
  __lsan_unregister_root_region(record, kRecordBytes);
#endif
  munmap(record, kReservation);
}

const TSongEngine* SongRecordView(const TSongEngine* song) {
  if (song == nullptr) return nullptr;
  return reinterpret_cast<const TSongEngine*>(reinterpret_cast<const std::uint8_t*>(song) + kViewDistance);
}

const TPlaybackChannel* ChannelRecordView(const TSongEngine* song, const TPlaybackChannel* channel) {
  if (song == nullptr || channel < song->Channels || channel >= song->Channels + kChannelRecords) return nullptr;
  return &SongRecordView(song)->Channels[channel - song->Channels];
}

bool InSongRecordView(const TSongEngine* song, std::uintptr_t address) noexcept {
  if (song == nullptr) return false;
  const auto view = reinterpret_cast<std::uintptr_t>(song) + kViewDistance;
  return address >= view && address - view < kRecordBytes;
}

bool StoreReachesSongRecordView(const TSongEngine* song, std::uintptr_t address, std::size_t bytes) noexcept {
  if (song == nullptr) return false;
  const auto view = reinterpret_cast<std::uintptr_t>(song) + kViewDistance;
  return address + bytes > view && address < view + kRecordBytes;
}

}  // namespace morvandelisk
