/*
 * Replaces the global operator new and delete for the whole test binary: each new or new[] adds
 * one to an atomic counter and then calls malloc, and each delete frees. AllocationCount reads the
 * counter, so a test can compare it before and after code that must not allocate.
 */
#include "AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
std::atomic<long> allocations{0};

void* Allocate(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  // A zero-size request is rounded up to one byte; if malloc still returns null, bad_alloc is
  // thrown as operator new requires.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
}  // namespace

namespace audiotest {
long AllocationCount() { return allocations.load(); }
}  // namespace audiotest

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
