// What kind of build runs the tests. Sanitizers slow a run several times and
// keep memory of their own, so the time and memory bounds of the hostile-input
// tests, meant for a plain build, are widened or left out under them.
#pragma once

namespace ds::testing {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

// How many times longer a timed step may take in this build.
inline constexpr double kSlowdown = kSanitized ? 10.0 : 1.0;

}  // namespace ds::testing
