// The inflate floor of a compressed image: the least work any scan of a
// volume kept in a compressed qcow2 image or streamOptimized VMDK must do.
// It inflates exactly the compressed clusters (grains) under the $MFT's
// extents, each once, with the readers' own inflater, into one reused
// buffer, and does nothing else with them: no caches, no pieces, no decoding
// of records. The tables are read once each. The scan's time through the
// image divided by this program's time is the readers' cost beyond
// inflating.
//
//   inflate_floor EXTENTS IMAGE
//
// EXTENTS is what `mft_read_floor --print-extents` prints for the raw volume
// ("offset length" in bytes, one extent a line); IMAGE is a compressed
// qcow2 image or a streamOptimized VMDK of that volume. Prints the number of
// blocks inflated and the bytes they gave.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "base/little_endian.h"
#include "base/error.h"
#include "disk/device_io.h"
#include "disk/inflater.h"
#include "disk/qcow2_format.h"
#include "disk/vmdk_sparse.h"
#include "platform/device.h"

namespace {

int fail_with(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  return 1;
}

struct Totals {
  uint64_t blocks = 0;
  uint64_t bytes = 0;
};

// The blocks (of `block` bytes) under the extents, in order, each once.
std::vector<uint64_t> blocks_under(const std::vector<std::pair<uint64_t, uint64_t>>& extents,
                                   uint64_t block) {
  std::vector<uint64_t> out;
  for (auto [offset, length] : extents) {
    for (uint64_t b = offset / block; b * block < offset + length; ++b) {
      if (out.empty() || out.back() != b) out.push_back(b);
    }
  }
  return out;
}

qm::Result<Totals> qcow2_floor(qm::Device& file,
                               const std::vector<std::pair<uint64_t, uint64_t>>& extents) {
  auto size = file.size();
  if (!size) return std::unexpected(size.error());
  std::vector<uint8_t> head(512);
  if (auto got = qm::read_exact_at(file, 0, head); !got) return std::unexpected(got.error());
  auto h = qm::decode_qcow2_header(head, *size, "image");
  if (!h) return std::unexpected(h.error());
  std::vector<uint8_t> l1(h->l1_entries * size_t{8});
  if (auto got = qm::read_exact_at(file, h->l1_offset, l1); !got)
    return std::unexpected(got.error());
  std::map<uint64_t, std::vector<uint8_t>> tables;
  std::vector<uint8_t> in, out(h->cluster_size);
  qm::Inflater inflater(qm::DeflateFormat::kRaw);
  Totals totals;
  for (uint64_t cluster : blocks_under(extents, h->cluster_size)) {
    const uint64_t l1_index = cluster / h->l2_entries();
    auto l2 = qm::qcow2_l2_offset(*h, qm::be64_at(l1, l1_index * 8), "image");
    if (!l2) return std::unexpected(l2.error());
    if (*l2 == 0) continue;
    auto& table = tables[*l2];
    if (table.empty()) {
      table.resize(h->cluster_size);
      if (auto got = qm::read_exact_at(file, *l2, table); !got) return std::unexpected(got.error());
    }
    const uint64_t at = (cluster % h->l2_entries()) * h->l2_entry_bytes();
    auto e = qm::decode_qcow2_entry(*h, qm::be64_at(table, at), 0, 0, "image");
    if (!e) return std::unexpected(e.error());
    if (e->where != qm::Qcow2Where::kCompressed) continue;
    in.resize(std::min(e->length, *size - e->offset));
    if (auto got = qm::read_exact_at(file, e->offset, in); !got)
      return std::unexpected(got.error());
    auto n = inflater.inflate(in, out);
    if (!n) return std::unexpected(n.error());
    ++totals.blocks;
    totals.bytes += *n;
  }
  return totals;
}

qm::Result<Totals> vmdk_floor(qm::Device& file,
                              const std::vector<std::pair<uint64_t, uint64_t>>& extents) {
  auto extent = qm::read_sparse_extent(file, "image");
  if (!extent) return std::unexpected(extent.error());
  const qm::VmdkSparseHeader& h = extent->header;
  std::map<uint64_t, std::vector<uint8_t>> tables;
  std::vector<uint8_t> directory(h.gd_entries() * 4), in, out(h.grain_bytes());
  if (auto got = qm::read_exact_at(file, h.gd_sector * 512, directory); !got) {
    return std::unexpected(got.error());
  }
  qm::Inflater inflater(qm::DeflateFormat::kZlib);
  Totals totals;
  for (uint64_t grain : blocks_under(extents, h.grain_bytes())) {
    const uint64_t table_sector = qm::u32_at(directory, grain / h.gtes_per_gt * 4);
    if (table_sector == 0) continue;
    auto& table = tables[table_sector];
    if (table.empty()) {
      table.resize(h.gt_bytes());
      if (auto got = qm::read_exact_at(file, table_sector * 512, table); !got) {
        return std::unexpected(got.error());
      }
    }
    const uint64_t sector = qm::u32_at(table, grain % h.gtes_per_gt * 4);
    if (sector <= 1) continue;
    uint8_t marker[12];
    if (auto got = qm::read_exact_at(file, sector * 512, marker); !got)
      return std::unexpected(got.error());
    in.resize(std::min<uint64_t>(qm::u32_at(marker, 8), 2 * h.grain_bytes() + 512));
    if (auto got = qm::read_exact_at(file, sector * 512 + 12, in); !got)
      return std::unexpected(got.error());
    auto n = inflater.inflate(in, out);
    if (!n) return std::unexpected(n.error());
    ++totals.blocks;
    totals.bytes += *n;
  }
  return totals;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: inflate_floor EXTENTS IMAGE\n");
    return 2;
  }
  std::vector<std::pair<uint64_t, uint64_t>> extents;
  std::ifstream list(argv[1]);
  uint64_t offset = 0, length = 0;
  while (list >> offset >> length) extents.emplace_back(offset, length);
  if (extents.empty()) return fail_with(std::string(argv[1]) + ": no extents");
  auto file = qm::open_device(argv[2]);
  if (!file) return fail_with(qm::error_text(file.error()));
  uint8_t magic[4] = {};
  if (auto got = qm::read_exact_at(**file, 0, magic); !got)
    return fail_with(qm::error_text(got.error()));
  const bool qcow2 = magic[0] == 'Q' && magic[1] == 'F' && magic[2] == 'I' && magic[3] == 0xfb;
  auto totals = qcow2 ? qcow2_floor(**file, extents) : vmdk_floor(**file, extents);
  if (!totals) return fail_with(qm::error_text(totals.error()));
  std::printf("inflated %llu blocks, %llu bytes\n", static_cast<unsigned long long>(totals->blocks),
              static_cast<unsigned long long>(totals->bytes));
  return 0;
}
