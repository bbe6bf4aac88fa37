// Counts operator new calls in the test binary that links AllocationCounter.cpp.
#pragma once

namespace audiotest {
long AllocationCount();
}  // namespace audiotest
