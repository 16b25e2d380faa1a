// Coverage feedback for fuzz targets built with GCC.
//
// GCC can only instrument code with -fsanitize-coverage=trace-pc (a call at
// every basic block) and trace-cmp; the libFuzzer runtime no longer accepts
// trace-pc calls (its own definition is weakened at build time). This file
// takes them over: each call bumps a counter chosen by the caller's address,
// and the counters sit in the section that libFuzzer scans as extra coverage
// after every input. Collisions between blocks only blur the feedback.
// The address is taken from the start of the program's image, not as loaded,
// so that every run (whatever the address-space layout) maps each block to
// the same counter: a run from a fixed seed then takes the same course.
#include <cstdint>

extern "C" {

extern const char __executable_start;  // the linker's start of the image

__attribute__((section("__libfuzzer_extra_counters"), used))
uint8_t qm_block_counters[1 << 16];

__attribute__((no_sanitize_address, no_sanitize_undefined, no_sanitize_coverage)) void
__sanitizer_cov_trace_pc() {
  const auto pc = reinterpret_cast<uintptr_t>(__builtin_return_address(0)) -
                  reinterpret_cast<uintptr_t>(&__executable_start);
  uint8_t& counter = qm_block_counters[(pc ^ (pc >> 16)) & 0xFFFF];
  counter = static_cast<uint8_t>(counter + 1);
}

}  // extern "C"
