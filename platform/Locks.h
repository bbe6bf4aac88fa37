// The two kinds of lock the design names: the re-entrant engine lock (a
// Windows critical section: the WAV export pumps the message loop while it
// holds the lock, and the same thread may take it again) and the slim
// reader-writer lock (pthread_rwlock; not re-entrant). Both satisfy
// Lockable, so std::lock_guard and std::unique_lock work with them.
#pragma once

#include <pthread.h>

#include <mutex>

namespace platform {

class RecursiveLock {
 public:
  void Acquire() { mutex_.lock(); }
  void Release() { mutex_.unlock(); }
  bool TryAcquire() { return mutex_.try_lock(); }

  void lock() { Acquire(); }
  void unlock() { Release(); }
  bool try_lock() { return TryAcquire(); }

 private:
  std::recursive_mutex mutex_;
};

class ReaderWriterLock {
 public:
  ReaderWriterLock();
  ~ReaderWriterLock();
  ReaderWriterLock(const ReaderWriterLock&) = delete;
  ReaderWriterLock& operator=(const ReaderWriterLock&) = delete;

  void AcquireExclusive();
  void ReleaseExclusive();
  bool TryAcquireExclusive();
  void AcquireShared();
  void ReleaseShared();

  void lock() { AcquireExclusive(); }
  void unlock() { ReleaseExclusive(); }
  bool try_lock() { return TryAcquireExclusive(); }

 private:
  pthread_rwlock_t lock_;
};

}  // namespace platform
