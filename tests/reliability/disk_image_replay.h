// One input of the disk-image room replayed: the input is a sparse image
// file (sparse_volume.h) of at most 256 MiB, every other path the image
// names (parents, extents, backing files) the same bytes, so that chains
// loop or go the full depth; the disk is then read as the volume reader
// would: its first 2 MiB and stretches spread over the rest.
//
// Shared by the fuzz target fuzz_disk_image and the tests that replay its
// regressions. A read that returns more than was asked traps; errors are
// the input's and come back as the open's result (reads past a failed one
// are not tried).
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "disk/open_disk.h"
#include "reliability/sparse_volume.h"

namespace qm {

inline constexpr uint64_t kReplayMaxFile = 256ull << 20;

inline Status replay_disk_image(std::span<const uint8_t> input) {
  const SparseVolume file = parse_sparse_volume(input, kReplayMaxFile);
  OpenFile open = [&file](const std::string&) -> Result<std::unique_ptr<Device>> {
    return std::unique_ptr<Device>(std::make_unique<SparseDevice>(file));
  };
  auto disk = open_disk("/fuzz/image", open);
  if (!disk) return std::unexpected(disk.error());
  auto disk_size = (*disk)->size();
  if (!disk_size) return std::unexpected(disk_size.error());
  std::vector<uint8_t> buffer(256 * 1024);
  auto read_at = [&](uint64_t offset) {
    if (!(*disk)->seek(offset)) return false;
    auto n = (*disk)->read(buffer);
    if (n && *n > buffer.size()) __builtin_trap();
    return n && *n > 0;
  };
  for (uint64_t at = 0; at < std::min<uint64_t>(*disk_size, 2 << 20); at += buffer.size()) {
    if (!read_at(at)) break;
  }
  for (int i = 1; i < 16; ++i) read_at(*disk_size / 16 * i + 333);
  return {};
}

}  // namespace qm
