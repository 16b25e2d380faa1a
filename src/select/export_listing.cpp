/*
 * Flattens an export, which arrives as a stream of nested items, into an array of entries that
 * refer to their parents by index. read_listing hands a ListingBuilder to the reader; the builder
 * keeps a stack of the open folders, and an item below the root takes its parent index, path hash
 * and inherited exclusion from the frame on top. This relies on a folder arriving before its
 * contents. Afterwards name and path_of rebuild text from the stored offsets and parent indices.
 */
#include "select/export_listing.h"

#include <algorithm>

#include "base/allocation.h"
#include "base/ascii.h"
#include "base/file_time.h"
#include "select/drop_rules.h"

namespace qm {

namespace {

constexpr uint64_t kFnvPrime = 0x100000001B3;

bool ends_in_separator(std::string_view path) {
  return !path.empty() && (path.back() == '\\' || path.back() == '/');
}

}  // namespace

// The separator is hashed before the name, so chained steps equal one pass over the joined path.
// Steps "A" then "b" give the same hash as a single step "a/B": both feed '\', 'a', '\', 'b'.
uint64_t path_step_hash(uint64_t parent, std::string_view name) {
  uint64_t h = (parent ^ static_cast<uint8_t>('\\')) * kFnvPrime;
  for (char c : name) {
    const char k = c == '/' ? '\\' : ascii_lower(c);
    h = (h ^ static_cast<uint8_t>(k)) * kFnvPrime;
  }
  return h;
}

std::string_view ExportListing::name(uint64_t i) const {
  const ListingEntry& e = entries_[i];
  // An empty name is stored with offset 0 even when no block exists yet, so it must return before
  // the block list is indexed.
  if (e.name_length == 0) return {};
  // Offsets run on across blocks: 1048586 is byte 10 of block 1. add_name never splits a name over
  // two blocks, so one view covers it.
  return std::string_view(
      name_blocks_[e.name_offset / kNameBlockBytes].get() + e.name_offset % kNameBlockBytes,
      e.name_length);
}

std::string ExportListing::path_of(std::string_view root_prefix, uint64_t i) const {
  std::vector<uint64_t> chain;
  // The root is its own parent, so the walk has to stop on index 0. For the root itself the chain
  // is empty and the prefix comes back alone.
  for (uint64_t at = i; at != 0; at = entries_[at].parent) chain.push_back(at);
  std::string path(root_prefix);
  for (size_t k = chain.size(); k-- > 0;) {
    if (!ends_in_separator(path)) path.push_back('\\');
    path += name(chain[k]);
  }
  return path;
}

class ListingBuilder : public ExportVisitor {
 public:
  ListingBuilder(ExportListing& listing, const DetailedSettings& settings)
      : listing_(listing), settings_(settings) {}

  Status header(const ExportHeader& header) override {
    listing_.header_ = header;
    return {};
  }

  Status item(const ExportItem& item) override {
    // Keeps the later cast of the entry's index to 32 bits lossless.
    if (listing_.entries_.size() >= ExportListing::kMaxEntries) {
      return fail(ErrorKind::InvalidData, "an export of more than 2^32 entries");
    }
    if (item.depth == 0 && !listing_.entries_.empty()) {
      return fail(ErrorKind::InvalidData, "an export with two roots");
    }
    // The folders above this entry are the first `depth` of the stack.
    if (item.depth > stack_.size()) {
      return fail(ErrorKind::InvalidData, "an entry outside its folder");  // the reader prevents it
    }
    // Closes the folders that ended before this item: with three open, an item of depth 1 leaves
    // just the root's frame. After the check above this can only shrink the stack, so at any depth
    // above 0 back() is the parent.
    stack_.resize(item.depth);
    ListingEntry entry;
    std::string_view name = item.name;
    if (item.depth == 0) {
      name = {};  // the root is the scan's root prefix
      path_.assign(settings_.root_prefix);
      entry.path_hash = kRootPathHash;
    } else {
      const Frame& parent = stack_.back();
      entry.parent = parent.index;
      entry.path_hash = path_step_hash(listing_.entries_[parent.index].path_hash, name);
      // Cuts off what an earlier sibling appended. Without excludes path_ stays at the root
      // prefix, as no path is matched.
      path_.resize(parent.path_length);
      if (!excludes_empty()) {
        if (!ends_in_separator(path_)) path_.push_back('\\');
        path_ += name;
      }
    }
    entry.depth = item.depth;
    const bool above_excluded = item.depth > 0 && stack_.back().excluded;
    const bool excluded = above_excluded || item.excluded || item.notreg ||
                          (!excludes_empty() && is_excluded(path_, settings_.excludes));
    uint8_t flags = 0;
    if (item.folder) flags |= ListingEntry::kFolder;
    if (excluded) flags |= ListingEntry::kExcluded;
    if (item.hlnkc) flags |= ListingEntry::kHardLink;
    // The number must fit the 48 bits left above the sequence: ino 5 with seq 5 becomes 327685.
    // Without a usable seq the low bits are 0 and kIdentity stays unset, though ino() still reads
    // back.
    if (item.ino && *item.ino < (uint64_t{1} << 48)) {
      const bool sequenced = item.seq && *item.seq <= 0xFFFF;
      entry.identity = (*item.ino << 16) | (sequenced ? *item.seq : 0);
      if (sequenced) flags |= ListingEntry::kIdentity;
      if (sequenced && !item.folder) listing_.identities_ = true;
    }
    entry.size = settings_.on_disk ? item.dsize : item.asize;
    if (!item.folder && !excluded && passes(item)) flags |= ListingEntry::kCounted;
    entry.flags = flags;
    entry.name_length = name.size();
    entry.name_offset = add_name(name);
    const uint32_t index = static_cast<uint32_t>(listing_.entries_.size());
    listing_.entries_.push_back(entry);
    // Only folders get a frame, so an item claiming to lie beneath a file is deeper than the stack
    // and is refused.
    if (item.folder) stack_.push_back({index, path_.size(), excluded});
    return {};
  }

 private:
  struct Frame {
    uint32_t index;
    size_t path_length;
    bool excluded;
  };

  bool excludes_empty() const { return settings_.excludes.empty(); }

  bool passes(const ExportItem& item) const {
    if (settings_.modified_at_most || settings_.modified_at_least) {
      // With either time bound set, a file of unknown time does not count.
      if (!item.mtime) return false;
      // The export's times are Unix seconds; the bounds count from 1601.
      const uint64_t mtime = seconds_of_unix(*item.mtime);
      if (settings_.modified_at_most && mtime > *settings_.modified_at_most) return false;
      if (settings_.modified_at_least && mtime < *settings_.modified_at_least) return false;
    }
    if (!settings_.extensions.empty()) {
      const std::string extension = extension_of(item.name);
      if (std::find(settings_.extensions.begin(), settings_.extensions.end(), extension) ==
          settings_.extensions.end()) {
        return false;
      }
    }
    return true;
  }

  uint64_t add_name(std::string_view name) {
    if (name.empty()) return 0;
    // name_block_used_ starts at a full block, so the first name allocates one. With 6 bytes left,
    // a 10-byte name opens a new block and the 6 stay unused.
    if (ExportListing::kNameBlockBytes - listing_.name_block_used_ < name.size()) {
      listing_.name_blocks_.push_back(
          std::make_unique_for_overwrite<char[]>(ExportListing::kNameBlockBytes));
      listing_.name_block_used_ = 0;
    }
    const uint64_t offset = (listing_.name_blocks_.size() - 1) * ExportListing::kNameBlockBytes +
                            listing_.name_block_used_;
    std::copy(name.begin(), name.end(),
              listing_.name_blocks_.back().get() + listing_.name_block_used_);
    listing_.name_block_used_ += name.size();
    return offset;
  }

  ExportListing& listing_;
  const DetailedSettings& settings_;
  std::vector<Frame> stack_;
  std::string path_;  // of the entry's folder (and the entry, with excludes)
};

Result<ExportListing> read_listing(ByteSource& source, const DetailedSettings& settings) {
  return guard_allocation("out of memory reading the earlier export",
                          [&]() -> Result<ExportListing> {
                            ExportListing listing;
                            ListingBuilder builder(listing, settings);
                            Status read = read_export(source, builder);
                            if (!read) return std::unexpected(read.error());
                            return listing;
                          });
}

}  // namespace qm
