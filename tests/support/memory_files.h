// A set of in-memory files for the image readers' tests: the opener that
// open_disk and the chains use, over byte images by path, and a file that
// is not in the set opens as the system's "no such file" error (code 2);
// the built images such a set is loaded from, and bytes to compare reads with.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "disk/open_disk.h"

namespace qm {

using MemoryFiles = std::map<std::string, std::vector<uint8_t>>;

// The set is read when a file is opened (and must live until then); each
// file is copied, so the set may change afterwards.
OpenFile memory_opener(const MemoryFiles& files);

// The path of a test image the build made (build/images/NAME); without the
// image tools there are none, and the path names a file that is missing.
std::string built_image_path(const std::string& name);

// Bytes given as runs of one value each: {{512, 0x11}, {512, 0}} and so on.
std::vector<uint8_t> byte_runs(std::initializer_list<std::pair<size_t, uint8_t>> runs);

// The overlays of tests/images/make_shapes.sh, 4 MiB over 1 MiB of 0x11:
// "" when the one at `path` opens at 4 MiB and reads 0x11 up to 1 MiB and
// zeros past it in one read, else what it read instead.
std::string overlay_reads_zeros_past_its_base(const std::string& path);

// The whole of a file on disk (a built image to change in memory), or
// nothing when it cannot be read.
std::vector<uint8_t> file_contents(const std::string& path);
// `length` bytes of it from `offset`, or nothing when they cannot be read.
std::vector<uint8_t> file_contents(const std::string& path, uint64_t offset, size_t length);

// Reads `length` bytes at `offset` of a device, or the error's message.
std::vector<uint8_t> read_all(Device& device, uint64_t offset, size_t length, std::string* error);

}  // namespace qm
