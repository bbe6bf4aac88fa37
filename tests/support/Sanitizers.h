#pragma once

namespace testsupport {

// Under a limit on the address space (RLIMIT_AS, `ulimit -v`) the
// sanitizers' shadow memory cannot be mapped, or counts against the limit
// so that nothing the test means to measure is left: their builds skip or
// weaken the tests that set one.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

}  // namespace testsupport
