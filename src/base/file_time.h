// Times as NTFS keeps them. A FILETIME counts 100-nanosecond ticks since
// 1601-01-01 00:00 UTC; inside the program a time is the whole seconds since
// that same instant, so that every time a volume can hold, from 1601 on, has
// one exact unsigned value that orders and compares as the times do. Unix
// seconds appear only where a format asks for them.
#pragma once

#include <cstdint>

namespace qm {

inline constexpr uint64_t kFiletimeTicksPerSecond = 10000000;
inline constexpr uint64_t kSecondsFrom1601To1970 = 11644473600;

// A FILETIME as seconds since 1601 (below 2^41 for any 64-bit value).
constexpr uint64_t seconds_of_filetime(uint64_t filetime) {
  return filetime / kFiletimeTicksPerSecond;
}

// Unix seconds (from 1970) as seconds since 1601.
constexpr uint64_t seconds_of_unix(uint64_t unix_seconds) {
  return unix_seconds + kSecondsFrom1601To1970;
}

// Seconds since 1601 as Unix seconds, for formats that cannot say a time
// before 1970: those give 0.
constexpr uint64_t unix_seconds_or_zero(uint64_t seconds) {
  return seconds < kSecondsFrom1601To1970 ? 0 : seconds - kSecondsFrom1601To1970;
}

}  // namespace qm
