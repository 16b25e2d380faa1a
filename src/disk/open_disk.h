// Opening a disk by path: the file or device itself when it is raw, else the
// virtual disk of the image it holds, with every file the image needs
// (extents, parents, backing files, segments) opened beside it.
//
// The kind is told by content (image_kind.h); a raw file or device is handed
// back as it was opened, after two probe reads of at most 4 KiB (its first
// and its last, both on 4 KiB boundaries), so a raw scan reads what it read
// before. Images are read-only: no reader ever writes a byte of an image, a
// parent or an extent. A kind that is recognised but not read is the error
// "PATH: KIND images are not read".
//
// Chains (differencing disks, backing files, parents) are followed through
// `open_parent_disk`, which opens any kind, raw included, as the next link;
// a path already in the chain is the error "PATH: image chain loops", more
// than kMaxImageChain links "PATH: image chain is deeper than 64 levels".
// What the images of a chain hold in tables and caches is bounded as a whole
// (cache_budget.h).
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "disk/cache_budget.h"
#include "platform/device.h"

namespace qm {

inline constexpr size_t kMaxImageChain = 64;

// Opens one file read-only; open_device in the program, an in-memory set of
// files in the tests.
using OpenFile = std::function<Result<std::unique_ptr<Device>>(const std::string& path)>;

// The links of a chain opened so far, the image the user named first, and
// the opener for every file beside them; for the links that are VMDK disks,
// the content id (CID) their descriptors give, as written, by path, so that
// a child can tell whether its parent is still the disk it was made over;
// and the budget that the tables and caches of all its images share
// (cache_budget.h).
struct ImageChain {
  ImageChain() = default;
  ImageChain(OpenFile opener, std::vector<std::string> links)
      : open_file(std::move(opener)), paths(std::move(links)) {}

  OpenFile open_file;
  std::vector<std::string> paths;
  std::map<std::string, std::string> vmdk_cids;
  CacheBudget budget;
  // Threads that inflate compressed chunks ahead of the reads; 1: none.
  unsigned threads = 1;
};

Result<std::unique_ptr<Device>> open_disk(const std::string& path, const OpenFile& open_file,
                                          unsigned threads = 1);

// Opens `path` as the next link of `chain` (the parent of its last image).
Result<std::unique_ptr<Device>> open_parent_disk(const std::string& path, ImageChain& chain);

// The virtual disk of `file`, already opened from `path`: the dispatch by
// kind. `chain.paths` already ends with `path`.
Result<std::unique_ptr<Device>> open_image_file(std::unique_ptr<Device> file,
                                                const std::string& path, ImageChain& chain);

}  // namespace qm
