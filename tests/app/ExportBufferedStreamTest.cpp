/*
 * Tests the paged buffer that sits in front of an export stream: page sizes rounded up to a power
 * of two, clamped seeks and short reads at the end, least-recently-used eviction that writes dirty
 * pages back, inner-stream failures surfacing as exceptions without leaving a bucket half-loaded,
 * and size changes. Most cases run over the failure-injecting MemoryStream with 4- or 8-byte pages
 * and one to four buckets, so a few bytes already cross pages. One case uses a real file to show
 * that destruction writes back, and one replays random operations against a plain byte vector.
 */
#include "app/core/ExportBufferedStream.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>

#include "ExportTestSupport.h"
#include "support/TestSupport.h"

namespace morvandelisk {
namespace {

using exporttest::MemoryStream;
using platform::SeekOrigin;

std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

TEST(ExportBufferedStream, PageSizeRoundsUpToAPowerOfTwo) {
  const struct {
    std::int32_t asked, used;
  } cases[] = {{2, 2}, {3, 4}, {1024, 1024}, {1025, 2048}, {1000000, 1048576}, {1048576, 1048576}};
  for (const auto& c : cases) {
    MemoryStream inner;
    TYelkBufferedStream stream(&inner, false, c.asked, 2);
    EXPECT_EQ(stream.PageSize(), c.used) << c.asked;
  }
}

TEST(ExportBufferedStream, RewriteAtTheStartReachesTheFileWhenFreed) {
  const std::filesystem::path path = testsupport::BinaryDir() / "export-buffered-rewrite.bin";
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  {
    // Passing true hands the new file stream to the buffered stream, so leaving this block writes
    // back and frees it.
    TYelkBufferedStream stream(new platform::TFileStream(fd), true, 1000000, 16);
    EXPECT_EQ(stream.Write("0123456789", 10), 10);
    EXPECT_EQ(stream.Seek(0, SeekOrigin::Beginning), 0);
    EXPECT_EQ(stream.Write("abcd", 4), 4);
    // Overwriting inside the written range leaves the size at 10.
    EXPECT_EQ(stream.Size(), 10);
  }
  // Nothing was flushed explicitly, so these bytes reached the file only through destruction.
  EXPECT_EQ(testsupport::ReadFileBytes(path), Bytes("abcd456789"));
  std::filesystem::remove(path);
}

TEST(ExportBufferedStream, SeekClampsAndReadStopsAtTheEnd) {
  MemoryStream inner;
  inner.bytes = Bytes("hello world");
  TYelkBufferedStream stream(&inner, false, 4, 2);
  EXPECT_EQ(stream.Size(), 11);
  // Seeks clamp into 0..11: -5 lands on 0, 100 on the size, End-3 on 8, and two back from 8 on 6.
  EXPECT_EQ(stream.Seek(-5, SeekOrigin::Beginning), 0);
  EXPECT_EQ(stream.Seek(100, SeekOrigin::Beginning), 11);
  EXPECT_EQ(stream.Seek(-3, SeekOrigin::End), 8);
  EXPECT_EQ(stream.Seek(-2, SeekOrigin::Current), 6);
  // An origin outside the enum throws instead of clamping.
  EXPECT_THROW(stream.Seek(0, 3), platform::StreamError);
  char buffer[16] = {};
  // From position 6, only 5 of the 16 bytes asked for remain.
  EXPECT_EQ(stream.Read(buffer, 16), 5);
  EXPECT_EQ(std::string(buffer, 5), "world");
  EXPECT_EQ(stream.Read(buffer, 16), 0);
  EXPECT_EQ(stream.Read(nullptr, 4), 0);
}

TEST(ExportBufferedStream, LeastRecentlyUsedPageIsEvictedAndWrittenBack) {
  MemoryStream inner;
  TYelkBufferedStream stream(&inner, false, 4, 2);
  stream.Write("aaaa", 4);  // page 0, dirty
  stream.Write("bbbb", 4);  // page 1
  EXPECT_TRUE(inner.bytes.empty());
  // Pages 0 and 1 fill both buckets, so page 2 takes the least recently used one, and dirty page 0
  // is written back first.
  stream.Write("cccc", 4);  // page 2 evicts page 0
  EXPECT_EQ(inner.bytes, Bytes("aaaa"));
  EXPECT_FALSE(stream.PagePresent(0));
  EXPECT_TRUE(stream.PagePresent(1));
  EXPECT_TRUE(stream.PagePresent(2));
  // Page 1 used last now, so page 2 goes when page 0 comes back.
  stream.Seek(4, SeekOrigin::Beginning);
  char buffer[4];
  // A one-byte read touches page 1, leaving page 2 as the least recently used.
  stream.Read(buffer, 1);
  stream.Seek(0, SeekOrigin::Beginning);
  EXPECT_EQ(stream.Read(buffer, 4), 4);
  EXPECT_EQ(std::string(buffer, 4), "aaaa");
  // Loading page 0 evicts dirty page 2 to offset 8; bytes 4..7 are still zero in the inner stream
  // because page 1 is only buffered.
  EXPECT_EQ(inner.bytes, Bytes(std::string("aaaa\0\0\0\0cccc", 12)));
  EXPECT_TRUE(stream.PagePresent(0));
  EXPECT_TRUE(stream.PagePresent(1));
  EXPECT_FALSE(stream.PagePresent(2));
  stream.Flush();
  // Flush writes the remaining dirty page and asks the inner stream to sync exactly once.
  EXPECT_EQ(inner.bytes, Bytes("aaaabbbbcccc"));
  EXPECT_EQ(inner.flushes, 1);
  stream.Flush();  // nothing dirty: no sync asked
  EXPECT_EQ(inner.flushes, 1);
}

// Writes, reads and seeks of random lengths across pages against a plain
// byte array, for 2 to 4 pages of a small size.
TEST(ExportBufferedStream, RandomOperationsMatchAPlainArray) {
  std::mt19937 random(27);
  for (int pages = 2; pages <= 4; ++pages) {
    for (int round = 0; round < 20; ++round) {
      MemoryStream inner;
      // Up to 39 bytes already exist, so page loads read old data as well as grown tails.
      std::vector<std::uint8_t> model(std::size_t(random() % 40));
      for (auto& b : model) b = std::uint8_t(random());
      inner.bytes = model;
      std::int64_t position = 0;
      {
        TYelkBufferedStream stream(&inner, false, 8, pages);
        for (int op = 0; op < 300; ++op) {
          const int kind = int(random() % 3);
          if (kind == 0) {
            std::vector<std::uint8_t> data(random() % 30);
            for (auto& b : data) b = std::uint8_t(random());
            ASSERT_EQ(stream.Write(data.data(), std::int64_t(data.size())), std::int64_t(data.size()));
            // The model grows the way the stream must when a write passes the end.
            if (model.size() < position + data.size()) model.resize(position + data.size());
            std::copy(data.begin(), data.end(), model.begin() + position);
            position += std::int64_t(data.size());
          } else if (kind == 1) {
            std::vector<std::uint8_t> data(random() % 30);
            const std::int64_t got = stream.Read(data.data(), std::int64_t(data.size()));
            const std::int64_t expected =
                std::min<std::int64_t>(std::int64_t(data.size()), std::int64_t(model.size()) - position);
            ASSERT_EQ(got, expected);
            ASSERT_TRUE(std::equal(data.begin(), data.begin() + got, model.begin() + position));
            position += got;
          } else {
            // Targets run from -5 to size+4, so both clamps get exercised.
            const std::int64_t target = std::int64_t(random() % (model.size() + 10)) - 5;
            position = std::clamp<std::int64_t>(target, 0, std::int64_t(model.size()));
            ASSERT_EQ(stream.Seek(target, SeekOrigin::Beginning), position);
          }
          ASSERT_EQ(stream.Size(), std::int64_t(model.size()));
        }
        stream.Flush();
        ASSERT_EQ(inner.bytes, model) << pages << " pages, round " << round;
      }
    }
  }
}

TEST(ExportBufferedStream, WriteErrorsAtEvictionAndAtTheLastFlushAreReported) {
  {
    MemoryStream inner;
    TYelkBufferedStream stream(&inner, false, 4, 2);
    stream.Write("aaaabbbb", 8);
    // Both buckets are dirty; the eviction that page 2 needs makes the first write-back, which
    // fails.
    inner.writesUntilFailure = 0;
    EXPECT_THROW(stream.Write("cccc", 4), platform::WriteError);
  }
  {
    MemoryStream inner;
    TYelkBufferedStream stream(&inner, false, 4, 2);
    stream.Write("aaaabb", 6);
    // Bucket 0 holds a full page and bucket 1 holds two bytes; the first write-back succeeds, the
    // second fails.
    inner.writesUntilFailure = 1;
    EXPECT_THROW(stream.Flush(), platform::WriteError);
    EXPECT_FALSE(stream.BucketDirty(0));  // written before the failure
    EXPECT_TRUE(stream.BucketDirty(1));
    // Freeing after a failure neither throws nor hides what is still dirty.
    inner.writesUntilFailure = 0;
  }
  {
    MemoryStream inner;
    TYelkBufferedStream stream(&inner, false, 4, 2);
    stream.Write("aaaa", 4);
    inner.seeksUntilFailure = 0;
    EXPECT_THROW(stream.Flush(), platform::StreamError);
  }
}

TEST(ExportBufferedStream, FailedPageLoadLeavesTheBucketEmpty) {
  MemoryStream inner;
  inner.bytes = Bytes("aaaabbbbcccc");
  // A single bucket, so every new page replaces the one before.
  TYelkBufferedStream stream(&inner, false, 4, 1);
  char buffer[4];
  ASSERT_EQ(stream.Read(buffer, 4), 4);  // page 0 in the only bucket
  inner.readsUntilFailure = 0;
  EXPECT_THROW(stream.Read(buffer, 4), platform::ReadError);  // page 1 fails
  // -1 marks a bucket without a page: the old page was dropped and the new one never arrived.
  EXPECT_EQ(stream.BucketOffset(0), -1);
  EXPECT_FALSE(stream.PagePresent(0));
  EXPECT_FALSE(stream.PagePresent(1));
  // The retry loads page 1 itself, not page 0's bytes under its name.
  stream.Seek(4, SeekOrigin::Beginning);
  ASSERT_EQ(stream.Read(buffer, 4), 4);
  EXPECT_EQ(std::string(buffer, 4), "bbbb");

  inner.seeksUntilFailure = 0;
  stream.Seek(8, SeekOrigin::Beginning);
  // This time the seek before loading page 2 fails, with the same empty bucket afterwards.
  EXPECT_THROW(stream.Read(buffer, 4), platform::StreamError);
  EXPECT_EQ(stream.BucketOffset(0), -1);
  stream.Seek(4, SeekOrigin::Beginning);
  ASSERT_EQ(stream.Read(buffer, 4), 4);
  EXPECT_EQ(std::string(buffer, 4), "bbbb");
}

TEST(ExportBufferedStream, SetSizeGrowsWithZerosAndPullsThePositionIn) {
  MemoryStream inner;
  TYelkBufferedStream stream(&inner, false, 8, 2);
  stream.Write("abc", 3);
  stream.SetSize(6);  // beyond the position: flushed first
  EXPECT_EQ(inner.bytes, Bytes(std::string("abc\0\0\0", 6)));
  stream.Seek(5, SeekOrigin::Beginning);
  stream.Write("z", 1);
  stream.Flush();
  // The "z" at 5 lands over the zeros that the grow added.
  EXPECT_EQ(inner.bytes, Bytes(std::string("abc\0\0z", 6)));
  stream.SetSize(2);
  EXPECT_EQ(stream.Size(), 2);
  // Shrinking below the position (6) pulls the position in to the new size.
  EXPECT_EQ(stream.Position(), 2);
}

}  // namespace
}  // namespace morvandelisk
