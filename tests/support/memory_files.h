// A set of in-memory files for the image readers' tests: the opener that
// open_disk and the chains use, over byte images by path, and a file that
// is not in the set opens as the system's "no such file" error (code 2).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "disk/open_disk.h"

namespace qm {

using MemoryFiles = std::map<std::string, std::vector<uint8_t>>;

// The set is read when a file is opened (and must live until then); each
// file is copied, so the set may change afterwards.
OpenFile memory_opener(const MemoryFiles& files);

// Reads `length` bytes at `offset` of a device, or the error's message.
std::vector<uint8_t> read_all(Device& device, uint64_t offset, size_t length, std::string* error);

}  // namespace qm
