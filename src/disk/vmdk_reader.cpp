/*
 * Turns a VMDK image into one readable device. A sparse file becomes a sparse extent over its
 * parent, if it has one; a text descriptor becomes a disk that lays its extents end to end and
 * sends each part of a read to the extent that holds it. Either way an image that gives a CID puts
 * it in the chain under its path while it is opened, and a child looks its parent's up there, so
 * the parent has to be opened before the check.
 */
#include "disk/vmdk_reader.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/allocation.h"
#include "base/checked_math.h"
#include "disk/device_io.h"
#include "disk/image_path.h"
#include "disk/parent_link.h"
#include "disk/slice_device.h"
#include "disk/vmdk_descriptor.h"
#include "disk/vmdk_sparse.h"

namespace qm {

namespace {

// One stretch of the disk, with its place and length in bytes. `path` serves only to name the
// extent's file in messages; a zero extent has neither path nor device.
struct Extent {
  uint64_t start = 0;  // in the disk
  uint64_t length = 0;
  VmdkExtentKind kind = VmdkExtentKind::kZero;
  uint64_t file_offset = 0;  // kFlat
  std::string path;
  std::unique_ptr<Device> device;  // kFlat: the file; kSparse: the extent
};

// The disk of several extents, one after another.
class VmdkDisk : public Device {
 public:
  VmdkDisk(std::unique_ptr<Device> parent, std::vector<Extent> extents, uint64_t size)
      : parent_(std::move(parent)), extents_(std::move(extents)), size_(size) {}

  // Any offset is accepted; a read from one at or past the end returns 0 bytes.
  Status seek(uint64_t offset) override {
    position_ = offset;
    return {};
  }
  Result<uint64_t> size() override { return size_; }
  Result<size_t> read(std::span<uint8_t> out) override;
  // The largest wish among the extents, or 0 when they are all zero extents, which have no device
  // to ask.
  uint64_t preferred_read_bytes() override {
    uint64_t most = 0;
    for (Extent& extent : extents_) {
      if (extent.device) most = std::max(most, extent.device->preferred_read_bytes());
    }
    return most;
  }

 private:
  size_t extent_at(uint64_t offset);

  // Declared first so that it outlives the extents that read it.
  std::unique_ptr<Device> parent_;
  // Sorted by start, without gaps or empty extents, the first at 0 and the last ending at size_.
  // The lookup and the read loop depend on this.
  std::vector<Extent> extents_;
  uint64_t size_;
  uint64_t position_ = 0;
  // The extent found last, tried first by the next lookup so that sequential reads skip the
  // search. Reads change it as well as position_, so a seek and its read must not be interleaved
  // with another user's.
  size_t last_ = 0;
};

// `offset` must be below size_, which `read` makes sure of.
size_t VmdkDisk::extent_at(uint64_t offset) {
  if (last_ < extents_.size() && extents_[last_].start <= offset &&
      offset - extents_[last_].start < extents_[last_].length) {
    return last_;
  }
  // Finds the first extent that starts after the offset; the one before it holds the offset. With
  // starts 0, 4096 and 12288, offset 5000 stops at index 2 and gives 1. Since the first start is
  // 0, there is always one before.
  auto after = std::upper_bound(extents_.begin(), extents_.end(), offset,
                                [](uint64_t at, const Extent& e) { return at < e.start; });
  last_ = static_cast<size_t>(after - extents_.begin()) - 1;
  return last_;
}

Result<size_t> VmdkDisk::read(std::span<uint8_t> out) {
  if (position_ >= size_ || out.empty()) return size_t{0};
  const uint64_t total = std::min<uint64_t>(out.size(), size_ - position_);
  uint64_t done = 0;
  while (done < total) {
    const uint64_t at = position_ + done;
    Extent& e = extents_[extent_at(at)];
    const uint64_t within = at - e.start;
    // A read may cross extents: 1000 bytes at 3600, with a first extent of 4096 bytes, take 496
    // bytes from it and the other 504 from the start of the next.
    const uint64_t n = std::min(total - done, e.length - within);
    auto part = out.subspan(static_cast<size_t>(done), static_cast<size_t>(n));
    if (e.kind == VmdkExtentKind::kZero) {
      std::memset(part.data(), 0, part.size());
    } else {
      // A flat extent's device is the whole file, so the extent's place in it is added; a sparse
      // extent's device already counts from the extent's start.
      const uint64_t from = e.kind == VmdkExtentKind::kFlat ? e.file_offset + within : within;
      auto got = read_exact_at(*e.device, from, part);
      if (!got) {
        // The end of the disk was dealt with above, so running out of bytes here means that the
        // extent's file is shorter than the image says, which is bad data.
        if (got.error().kind == ErrorKind::UnexpectedEof) {
          return fail(ErrorKind::InvalidData, e.path + " is truncated");
        }
        return std::unexpected(got.error());
      }
    }
    done += n;
  }
  // Moved only when the whole read has succeeded; after an error the position is still where the
  // read began.
  position_ += total;
  return static_cast<size_t>(total);
}

Result<std::unique_ptr<Device>> open_extent_file(const std::string& descriptor_path,
                                                 const std::string& extent_path,
                                                 ImageChain& chain) {
  auto file = chain.open_file(extent_path);
  if (!file) {
    // Only an operating system error, such as a missing file, is reworded to name both the
    // descriptor and the extent; other errors pass through as they are.
    if (file.error().kind != ErrorKind::Os) return std::unexpected(file.error());
    return fail(ErrorKind::InvalidData,
                descriptor_path + ": extent " + extent_path + ": " + error_text(file.error()));
  }
  return file;
}

// Opens the parent a descriptor names, which must still be the disk the
// child was made over when it is a VMDK disk itself.
Result<OpenedParent> open_vmdk_parent(const std::string& path, const VmdkDescriptor& descriptor,
                                      ImageChain& chain) {
  auto opened = open_parent_beside(path, descriptor.parent_hint, "parent", chain);
  if (!opened) return std::unexpected(opened.error());
  const std::string parent_path = path_beside(path, descriptor.parent_hint);
  // Looked up only now, because opening the parent is what records its CID. With no entry for the
  // path, as when the parent's descriptor has no CID line, there is nothing to compare and the
  // parent is accepted.
  const auto parent_cid = chain.vmdk_cids.find(parent_path);
  if (parent_cid != chain.vmdk_cids.end() &&
      !vmdk_parent_cid_matches(parent_cid->second, descriptor.parent_cid)) {
    return fail(ErrorKind::InvalidData, path + ": parent " + parent_path +
                                            " has changed since this disk was made (CID " +
                                            parent_cid->second + ", the child expects " +
                                            descriptor.parent_cid + ")");
  }
  return opened;
}

Result<std::unique_ptr<Device>> open_sparse_guarded(std::unique_ptr<Device> file,
                                                    const std::string& path, ImageChain& chain) {
  auto extent = read_sparse_extent(*file, path);
  if (!extent) return std::unexpected(extent.error());
  VmdkDescriptor descriptor;
  // Without an embedded descriptor the extent has no parent and records no CID.
  if (!extent->descriptor.empty()) {
    auto parsed = parse_vmdk_descriptor(extent->descriptor, path);
    if (!parsed) return std::unexpected(parsed.error());
    descriptor = std::move(*parsed);
    if (!descriptor.cid.empty()) chain.vmdk_cids[path] = descriptor.cid;
  }
  const uint64_t length = extent->header.capacity * kVmdkSector;
  std::unique_ptr<Device> parent;
  if (!descriptor.parent_hint.empty()) {
    auto opened = open_vmdk_parent(path, descriptor, chain);
    if (!opened) return std::unexpected(opened.error());
    // This file is the whole disk, so its view of the parent starts at 0 and has the child's
    // length; the parent's own size is passed along because it may differ.
    parent = std::make_unique<SliceDevice>(std::move(opened->disk), opened->size, 0, length);
  }
  return make_sparse_extent(std::move(file), path, std::move(*extent), length, std::move(parent),
                            chain.budget, chain.threads);
}

Result<std::unique_ptr<Device>> open_descriptor_guarded(std::unique_ptr<Device> file,
                                                        const std::string& path,
                                                        ImageChain& chain) {
  auto file_size = file->size();
  if (!file_size) return std::unexpected(file_size.error());
  // Checked before the buffer is allocated, since the file's size decides how large it gets.
  if (*file_size > kVmdkMaxDescriptor) {
    return fail(ErrorKind::InvalidData, path + ": VMDK descriptor is larger than 1 MiB");
  }
  std::string text(static_cast<size_t>(*file_size), '\0');
  auto bytes = std::span(reinterpret_cast<uint8_t*>(text.data()), text.size());
  if (auto got = read_exact_at(*file, 0, bytes); !got) return std::unexpected(got.error());
  // The text is in memory now, so the descriptor's file is let go before any parent or extent is
  // opened.
  file.reset();
  auto descriptor = parse_vmdk_descriptor(text, path);
  if (!descriptor) return std::unexpected(descriptor.error());
  if (descriptor->extents.empty()) {
    return fail(ErrorKind::InvalidData, path + ": VMDK descriptor names no extent");
  }
  if (!descriptor->cid.empty()) chain.vmdk_cids[path] = descriptor->cid;

  uint64_t disk_size = 0;
  for (const VmdkExtentLine& line : descriptor->extents) {
    // The sum is checked after each extent, before any other file is opened. The later loop adds
    // up the same lengths in `start`, so it cannot overflow and ends at disk_size.
    if (!checked_add(disk_size, line.sectors * kVmdkSector, disk_size) ||
        disk_size > (1ull << 62)) {
      return fail(ErrorKind::InvalidData, path + ": VMDK extents add up to more than 4 EiB");
    }
  }
  std::unique_ptr<Device> parent;
  uint64_t parent_size = 0;
  if (!descriptor->parent_hint.empty()) {
    auto opened = open_vmdk_parent(path, *descriptor, chain);
    if (!opened) return std::unexpected(opened.error());
    parent = std::move(opened->disk);
    parent_size = opened->size;
  }

  std::vector<Extent> extents;
  uint64_t start = 0;
  for (const VmdkExtentLine& line : descriptor->extents) {
    Extent e;
    e.start = start;
    e.length = line.sectors * kVmdkSector;
    e.kind = line.kind;
    start += e.length;
    // An extent of no sectors is dropped and its file never opened. Those that are kept hold at
    // least one byte, so each turn of the read loop moves forward.
    if (e.length == 0) continue;
    if (line.kind != VmdkExtentKind::kZero) {
      e.path = path_beside(path, line.file);
      auto extent_file = open_extent_file(path, e.path, chain);
      if (!extent_file) return std::unexpected(extent_file.error());
      if (line.kind == VmdkExtentKind::kFlat) {
        e.file_offset = line.first_sector * kVmdkSector;
        e.device = std::move(*extent_file);
      } else {
        auto sparse = read_sparse_extent(**extent_file, e.path);
        if (!sparse) return std::unexpected(sparse.error());
        std::unique_ptr<Device> under;
        // All sparse extents share one parent, each through a slice at its own place in the disk:
        // an extent that starts at 4 MiB sees the parent from 4 MiB on. The slice gets a plain
        // pointer, which stays valid when the owner is moved into the disk below.
        if (parent)
          under = std::make_unique<SliceDevice>(parent.get(), parent_size, e.start, e.length);
        e.device = make_sparse_extent(std::move(*extent_file), e.path, std::move(*sparse), e.length,
                                      std::move(under), chain.budget, chain.threads);
      }
    }
    extents.push_back(std::move(e));
  }
  // Reached when the descriptor has extent lines but all of them are of zero sectors.
  if (extents.empty()) {
    return fail(ErrorKind::InvalidData, path + ": VMDK descriptor names no extent");
  }
  return std::unique_ptr<Device>(
      std::make_unique<VmdkDisk>(std::move(parent), std::move(extents), disk_size));
}

}  // namespace

Result<std::unique_ptr<Device>> open_vmdk_sparse(std::unique_ptr<Device> file,
                                                 const std::string& path, ImageChain& chain) {
  // The whole opening runs inside the guard, as its buffers are sized by what the image says.
  // `file` is captured by reference and moved from, so the function can run only once.
  return guard_allocation("out of memory opening a VMDK image",
                          [&] { return open_sparse_guarded(std::move(file), path, chain); });
}

Result<std::unique_ptr<Device>> open_vmdk_descriptor(std::unique_ptr<Device> file,
                                                     const std::string& path, ImageChain& chain) {
  return guard_allocation("out of memory opening a VMDK image",
                          [&] { return open_descriptor_guarded(std::move(file), path, chain); });
}

}  // namespace qm
