/*
 * A page cache over a platform stream: a fixed set of page-sized buckets linked in
 * most-recently-used order. Read and Write go through GetBucket, which finds the page holding a
 * position or loads it into the least recently used bucket, first writing that bucket back if it
 * is dirty. A bitmap of present pages lets a miss on a low page number skip walking the list.
 * size_ tracks the logical size including writes not yet flushed, and Flush or the destructor
 * writes dirty buckets back.
 */
#include "app/core/ExportBufferedStream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace morvandelisk {

using platform::SeekOrigin;

TYelkBufferedStream::TYelkBufferedStream(platform::TStream* stream, bool ownsStream, std::int32_t pageSize,
                                         std::int32_t pageCount)
    : stream_(stream), size_(stream->Size()), ownsStream_(ownsStream), pageCount_(std::max(pageCount, 1)) {
  // Rounds the page size up to a power of two, at least 2: 3000 becomes 2999, smeared to 4095,
  // plus one is 4096.
  std::uint32_t v = std::uint32_t(std::max(pageSize, 2)) - 1;
  v |= v >> 1;
  v |= v >> 2;
  v |= v >> 4;
  v |= v >> 8;
  v |= v >> 16;
  pageSize_ = std::int64_t(v) + 1;
  pageMask_ = pageSize_ - 1;
  pageBaseMask_ = ~pageMask_;
  pageShift_ = 1;
  while ((std::int64_t{1} << pageShift_) < pageSize_) ++pageShift_;

  memory_.reset(new std::uint8_t[std::size_t(pageSize_) * std::size_t(pageCount_)]);
  buckets_.resize(std::size_t(pageCount_));
  for (std::int32_t i = 0; i < pageCount_; ++i) {
    TYelkBufferedStreamBucket& bucket = buckets_[std::size_t(i)];
    bucket.Data = memory_.get() + std::size_t(i) * std::size_t(pageSize_);
    // The list starts in array order, so the first eviction takes the last bucket.
    bucket.Previous = i > 0 ? &buckets_[std::size_t(i) - 1] : nullptr;
    bucket.Next = i + 1 < pageCount_ ? &buckets_[std::size_t(i) + 1] : nullptr;
  }
  first_ = &buckets_.front();
  last_ = &buckets_.back();
  // One bit per page number below kBitmapPages.
  presenceBitmap_.assign(kBitmapPages / 8, 0);
}

TYelkBufferedStream::~TYelkBufferedStream() {
  // A failure here has nowhere to go; the export flushes and checks first.
  try {
    Flush();
  } catch (...) {
  }
  if (ownsStream_) delete stream_;
}

bool TYelkBufferedStream::PagePresent(std::int64_t pageNumber) const {
  // Pages beyond the bitmap report absent, and GetBucket searches the list for them anyway.
  if (pageNumber < 0 || pageNumber >= kBitmapPages) return false;
  return (presenceBitmap_[std::size_t(pageNumber >> 3)] >> (pageNumber & 7)) & 1;
}

void TYelkBufferedStream::SetPresent(std::int64_t pageNumber, bool present) {
  if (pageNumber < 0 || pageNumber >= kBitmapPages) return;
  const auto bit = std::uint8_t(1u << (pageNumber & 7));
  std::uint8_t& byte = presenceBitmap_[std::size_t(pageNumber >> 3)];
  byte = present ? std::uint8_t(byte | bit) : std::uint8_t(byte & ~bit);
}

void TYelkBufferedStream::SeekInner(std::int64_t offset) {
  // errno is cleared so that the message reflects this call only.
  errno = 0;
  if (stream_->Seek(offset, SeekOrigin::Beginning) != offset)
    throw platform::StreamError(platform::ErrnoMessage("Seek error"));
}

void TYelkBufferedStream::WriteBack(TYelkBufferedStreamBucket* bucket) {
  SeekInner(bucket->Offset);
  errno = 0;
  if (stream_->Write(bucket->Data, bucket->Length) != bucket->Length)
    throw platform::WriteError(platform::ErrnoMessage("Write error"));
  // The bucket counts as clean only after the whole page has been written.
  bucket->Dirty = false;
}

void TYelkBufferedStream::MoveToFront(TYelkBufferedStreamBucket* bucket) {
  if (bucket == first_) return;
  // A bucket that is not first always has a previous one.
  bucket->Previous->Next = bucket->Next;
  if (bucket->Next != nullptr) {
    bucket->Next->Previous = bucket->Previous;
  } else {
    last_ = bucket->Previous;
  }
  bucket->Previous = nullptr;
  bucket->Next = first_;
  first_->Previous = bucket;
  first_ = bucket;
}

TYelkBufferedStreamBucket* TYelkBufferedStream::GetBucket(std::int64_t position) {
  const std::int64_t base = position & pageBaseMask_;
  const std::int64_t page = base >> pageShift_;
  TYelkBufferedStreamBucket* bucket = nullptr;
  if (page >= kBitmapPages || PagePresent(page)) {
    for (TYelkBufferedStreamBucket* b = first_; b != nullptr; b = b->Next) {
      if (b->Offset == base) {
        bucket = b;
        break;
      }
    }
  }
  if (bucket == nullptr) {
    // The list's tail is the least recently used bucket.
    bucket = last_;
    if (bucket->Dirty) WriteBack(bucket);
    if (bucket->Offset >= 0) SetPresent(bucket->Offset >> pageShift_, false);
    // Until the load succeeds the bucket holds no page: a failed load must
    // not leave it claiming this page with the bytes of the old one.
    bucket->Offset = -1;
    bucket->Length = 0;
    SeekInner(base);
    errno = 0;
    // A short read near the end of the stream leaves Length below the page size.
    const std::int64_t got = stream_->Read(bucket->Data, pageSize_);
    if (got < 0 || got > pageSize_) throw platform::ReadError(platform::ErrnoMessage("Read error"));
    bucket->Length = got;
    bucket->Offset = base;
    SetPresent(page, true);
  }
  MoveToFront(bucket);
  return bucket;
}

std::int64_t TYelkBufferedStream::Read(void* buffer, std::int64_t count) {
  std::int64_t result = 0;
  if (buffer == nullptr) return 0;
  auto* out = static_cast<std::uint8_t*>(buffer);
  while (count > 0) {
    TYelkBufferedStreamBucket* bucket = GetBucket(position_);
    const std::int64_t k = position_ - bucket->Offset;
    const std::int64_t n = std::min(count, bucket->Length - k);
    // No bytes at the position means the end of the data; the count read so far is returned.
    if (n <= 0) break;
    std::memcpy(out, bucket->Data + k, std::size_t(n));
    position_ += n;
    out += n;
    result += n;
    count -= n;
  }
  return result;
}

std::int64_t TYelkBufferedStream::Write(const void* buffer, std::int64_t count) {
  std::int64_t result = 0;
  if (buffer == nullptr) return 0;
  const auto* in = static_cast<const std::uint8_t*>(buffer);
  while (count > 0) {
    TYelkBufferedStreamBucket* bucket = GetBucket(position_);
    const std::int64_t k = position_ - bucket->Offset;
    std::int64_t avail = bucket->Length - k;
    // At or past the loaded length the write may fill the page up to its end; otherwise it
    // overwrites loaded bytes only and the loop continues.
    const bool extends = avail <= 0;
    if (extends) avail = pageSize_ - k;
    const std::int64_t n = std::min(count, avail);
    if (n <= 0) break;
    bucket->Dirty = true;
    // A page extended past a gap (the inner stream grown by SetSize) reads
    // as zeros there, as the grown file does, not as an older page's bytes.
    if (extends && k > bucket->Length) std::memset(bucket->Data + bucket->Length, 0, std::size_t(k - bucket->Length));
    std::memcpy(bucket->Data + k, in, std::size_t(n));
    position_ += n;
    in += n;
    result += n;
    count -= n;
    size_ = std::max(size_, position_);
    // Only an extending write lengthens the page; overwrites inside it leave Length alone.
    if (extends && k + n > bucket->Length) bucket->Length = k + n;
  }
  return result;
}

std::int64_t TYelkBufferedStream::Seek(std::int64_t offset, SeekOrigin origin) { return Seek(offset, int(origin)); }

std::int64_t TYelkBufferedStream::Seek(std::int64_t offset, int origin) {
  std::int64_t target;
  switch (origin) {
    case 0: target = offset; break;
    case 1: target = position_ + offset; break;
    case 2: target = size_ + offset; break;
    default: throw platform::StreamError("Unknown seek origin");
  }
  // The position is clamped to 0..size_, so seeking never moves past the end; the stream grows
  // only through writes or SetSize.
  position_ = std::clamp<std::int64_t>(target, 0, size_);
  return position_;
}

void TYelkBufferedStream::SetSize(std::int64_t newSize) {
  newSize = std::max<std::int64_t>(0, newSize);
  if (newSize > position_) Flush();
  stream_->SetSize(newSize);
  // The inner stream is positioned at the new size.
  SeekInner(newSize);
  size_ = newSize;
  if (position_ > newSize) position_ = newSize;
}

void TYelkBufferedStream::Flush() {
  bool written = false;
  for (TYelkBufferedStreamBucket& bucket : buckets_) {
    if (!bucket.Dirty) continue;
    WriteBack(&bucket);
    written = true;
  }
  // The inner stream is flushed only when a bucket was written back.
  if (written) stream_->Flush();
}

}  // namespace morvandelisk
