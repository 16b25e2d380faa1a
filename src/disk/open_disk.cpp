/*
 * Opens a file through the caller's opener, tells its kind from bytes at both ends, and returns
 * either that same device or the reader for the image inside it. Control runs in a circle: a
 * reader that needs a parent comes back through `open_parent_disk`, which checks the chain and
 * dispatches again. The one `ImageChain` passed by reference carries the paths opened so far, so a
 * path must be recorded before its reader runs.
 */
#include "disk/open_disk.h"

#include <algorithm>
#include <vector>

#include "disk/device_io.h"
#include "disk/ewf_disk.h"
#include "disk/image_kind.h"
#include "disk/vdi.h"
#include "disk/vhd.h"
#include "disk/vhdx.h"
#include "disk/qcow2_reader.h"
#include "disk/vmdk_reader.h"

namespace qm {

namespace {

// The first and the last bytes of the file, each at most kImageProbeSize and
// read from a 4 KiB boundary (a raw device of 4096-byte sectors refuses
// reads that are not aligned), as the kind test wants them.
struct Probe {
  std::vector<uint8_t> head;
  std::vector<uint8_t> tail;
};

Result<Probe> probe(Device& file) {
  auto size = file.size();
  if (!size) return std::unexpected(size.error());
  Probe p;
  p.head.resize(static_cast<size_t>(std::min<uint64_t>(*size, kImageProbeSize)));
  if (auto got = read_exact_at(file, 0, p.head); !got) return std::unexpected(got.error());
  if (*size > kImageProbeSize) {
    // Rounding the start down lengthens the tail instead of moving its end, so it always reaches
    // the last byte. With a 4096-byte probe, a 10000-byte file gives start 4096 and a tail of 5904
    // bytes.
    const uint64_t start = (*size - kImageProbeSize) & ~(kImageProbeSize - 1);
    p.tail.resize(static_cast<size_t>(*size - start));
    if (auto got = read_exact_at(file, start, p.tail); !got) return std::unexpected(got.error());
  } else {
    p.tail = p.head;
  }
  return p;
}

Result<std::unique_ptr<Device>> open_link(const std::string& path, ImageChain& chain) {
  auto file = chain.open_file(path);
  if (!file) return std::unexpected(file.error());
  // Recorded only once the file has opened, but before dispatch, so that an image naming itself as
  // parent is caught by the loop check.
  chain.paths.push_back(path);
  return open_image_file(std::move(*file), path, chain);
}

}  // namespace

Result<std::unique_ptr<Device>> open_disk(const std::string& path, const OpenFile& open_file,
                                          unsigned threads) {
  // The chain lives only for this call; a returned disk must not keep a reference to it.
  ImageChain chain(open_file, {});
  chain.threads = std::max(threads, 1u);
  return open_link(path, chain);
}

Result<std::unique_ptr<Device>> open_parent_disk(const std::string& path, ImageChain& chain) {
  // Paths are compared as plain strings, so two spellings of one file pass here and only the depth
  // limit ends such a loop.
  if (std::find(chain.paths.begin(), chain.paths.end(), path) != chain.paths.end()) {
    return fail(ErrorKind::InvalidData, path + ": image chain loops");
  }
  if (chain.paths.size() >= kMaxImageChain) {
    return fail(ErrorKind::InvalidData, path + ": image chain is deeper than 64 levels");
  }
  return open_link(path, chain);
}

Result<std::unique_ptr<Device>> open_image_file(std::unique_ptr<Device> file,
                                                const std::string& path, ImageChain& chain) {
  auto head_tail = probe(*file);
  if (!head_tail) return std::unexpected(head_tail.error());
  const ImageKind kind = detect_image(head_tail->head, head_tail->tail);
  switch (kind) {
    case ImageKind::kRaw:
      return file;
    case ImageKind::kVhd:
      return open_vhd(std::move(file), path, chain);
    case ImageKind::kVhdx:
      return open_vhdx(std::move(file), path, chain);
    case ImageKind::kVdi:
      return open_vdi(std::move(file), path, chain);
    case ImageKind::kEwf:
      return open_ewf(std::move(file), path, chain);
    case ImageKind::kVmdkSparse:
      return open_vmdk_sparse(std::move(file), path, chain);
    case ImageKind::kVmdkDescriptor:
      return open_vmdk_descriptor(std::move(file), path, chain);
    case ImageKind::kQcow2:
      return open_qcow2(std::move(file), path, chain);
    // A new kind without a case of its own lands here and becomes the error below.
    default:
      break;
  }
  return fail(ErrorKind::InvalidData,
              path + ": " + std::string(image_kind_name(kind)) + " images are not read");
}

}  // namespace qm
