// A write-back page cache in front of another stream: the WAV export's many
// small writes and its header rewrite become few writes of whole pages.
// Pages are kept in recency order; the least recently used one is written
// back when its bucket is needed for another page. One thread at a time.
//
// Errors throw platform::StreamError ("Seek error", "Unknown seek origin"),
// platform::WriteError ("Write error") or platform::ReadError ("Read
// error"). The destructor writes dirty pages back but swallows failures:
// callers that need the data call Flush themselves, where failures throw.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/Stream.h"

namespace morvandelisk {

struct TYelkBufferedStreamBucket {
  TYelkBufferedStreamBucket* Previous = nullptr;
  TYelkBufferedStreamBucket* Next = nullptr;
  std::uint8_t* Data = nullptr;
  std::int64_t Length = 0;
  std::int64_t Offset = -1;  // -1: holds no page
  bool Dirty = false;
};

class TYelkBufferedStream : public platform::TStream {
 public:
  // PageSize is rounded up to a power of two (at least 2); PageCount >= 1.
  TYelkBufferedStream(platform::TStream* stream, bool ownsStream, std::int32_t pageSize, std::int32_t pageCount);
  ~TYelkBufferedStream() override;

  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, platform::SeekOrigin origin) override;
  // The designed integer origins 0, 1, 2; others throw "Unknown seek origin".
  std::int64_t Seek(std::int64_t offset, int origin);
  void SetSize(std::int64_t newSize) override;
  // Writes every dirty page back; when any was written, asks the inner
  // stream to reach its storage.
  void Flush() override;
  std::int64_t Size() override { return size_; }

  std::int64_t PageSize() const { return pageSize_; }
  // Tests: the page offset bucket Index holds (-1 none) and whether it is
  // dirty; buckets in creation order.
  std::int64_t BucketOffset(int index) const { return buckets_[std::size_t(index)].Offset; }
  bool BucketDirty(int index) const { return buckets_[std::size_t(index)].Dirty; }
  bool PagePresent(std::int64_t pageNumber) const;

 private:
  static constexpr std::int64_t kBitmapPages = 8388608;

  TYelkBufferedStreamBucket* GetBucket(std::int64_t position);
  void WriteBack(TYelkBufferedStreamBucket* bucket);
  void SeekInner(std::int64_t offset);
  void SetPresent(std::int64_t pageNumber, bool present);
  void MoveToFront(TYelkBufferedStreamBucket* bucket);

  platform::TStream* stream_;
  std::int64_t size_;
  bool ownsStream_;
  std::vector<TYelkBufferedStreamBucket> buckets_;
  std::vector<std::uint8_t> presenceBitmap_;
  TYelkBufferedStreamBucket* first_ = nullptr;
  TYelkBufferedStreamBucket* last_ = nullptr;
  std::unique_ptr<std::uint8_t[]> memory_;
  std::int64_t position_ = 0;
  std::int64_t pageSize_;
  std::int64_t pageMask_;
  std::int64_t pageBaseMask_;
  std::int32_t pageShift_;
  std::int32_t pageCount_;
};

}  // namespace morvandelisk
