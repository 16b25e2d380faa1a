// The names of an Expert Witness image's segment files: the first ends in
// .E01, the next in .E02 up to .E99, then .EAA, .EAB ... .EAZ, .EBA ... .EZZ,
// .FAA ... up to .ZZZ, 14971 segments in all. The SMART writers name them
// the same way from .S01 (.S01 ... .S99, .SAA ... .ZZZ, 5507 segments). The
// later names are written in the case of the first one's extension (.e01,
// .e02 ... .eaa; .s01, .s02 ...).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qm {

inline constexpr uint32_t kEwfMaxSegments = 99 + 22 * 26 * 26;

// The path of segment `number` (1 for the first) of the image whose first
// segment is `first_path`; none when the first one's name does not end in
// .E01 or .S01 (either case) or the number is outside 1 to kEwfMaxSegments
// (past .ZZZ for a first name of .S01).
std::optional<std::string> ewf_segment_path(const std::string& first_path, uint32_t number);

}  // namespace qm
