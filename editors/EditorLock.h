// The engine lock as the editors see it: the main window hands over its
// re-entrant lock through this interface so that tests can count how often an
// edit takes it.
#pragma once

#include "platform/Locks.h"

namespace morvandelisk {

class IEngineLock {
 public:
  virtual ~IEngineLock() = default;
  virtual void Acquire() = 0;
  virtual void Release() = 0;
};

// The main window's lock behind the interface.
class TEngineLockRef final : public IEngineLock {
 public:
  explicit TEngineLockRef(platform::RecursiveLock& lock) : lock_(lock) {}
  void Acquire() override { lock_.Acquire(); }
  void Release() override { lock_.Release(); }

 private:
  platform::RecursiveLock& lock_;
};

// One hold of the lock for the scope; a null lock (no main window yet) is
// no lock.
class TEngineLockHold {
 public:
  explicit TEngineLockHold(IEngineLock* lock) : lock_(lock) {
    if (lock_) lock_->Acquire();
  }
  ~TEngineLockHold() {
    if (lock_) lock_->Release();
  }
  TEngineLockHold(const TEngineLockHold&) = delete;
  TEngineLockHold& operator=(const TEngineLockHold&) = delete;

 private:
  IEngineLock* lock_;
};

}  // namespace morvandelisk
