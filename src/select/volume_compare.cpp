/*
 * Compares a volume index with an earlier export and lists the changes by the bytes they involve.
 * For files, compare_files hashes the current paths, finds each file's old entry by record number
 * or path hash, and marks that entry; old entries left unmarked then become the removed files. For
 * folders, compare_folders totals both sides and pairs them by path key. Both pass their rows
 * through rank_and_cut last, and take the root totals before the threshold and the limit, so
 * cutting the list doesn't change them.
 */
#include "select/volume_compare.h"

#include <algorithm>
#include <unordered_map>

#include "base/allocation.h"
#include "base/checked_math.h"
#include "ntfs/record.h"
#include "select/drop_rules.h"
#include "select/folder_totals.h"
#include "select/index_paths.h"
#include "select/path_key.h"

namespace qm {

namespace {

// Stands for an empty hash slot and for a record without an old entry. Old entries are held by
// their 32-bit index, so this value can't also serve as an entry.
constexpr uint32_t kNone = 0xFFFFFFFF;

bool dropped(const std::string& path, const DetailedSettings& settings) {
  return is_system_location(path, settings.root_prefix) ||
         is_skipped_file(path, settings.skip_optional) || is_excluded(path, settings.excludes);
}

// Rows equal in both rank and path key keep the order they were added in. When a file was replaced
// at the same path by another of the same size, the added row thus stays ahead of the removed one.
void rank_and_cut(std::vector<ChangeRow>& rows, uint64_t limit) {
  std::stable_sort(rows.begin(), rows.end(), [](const ChangeRow& a, const ChangeRow& b) {
    if (a.rank != b.rank) return a.rank > b.rank;
    return path_key_less(a.path, b.path);
  });
  if (limit > 0 && rows.size() > limit) rows.resize(static_cast<size_t>(limit));
}

// The operands are unsigned, so the smaller is taken from the larger: 3 and 5 give 2 instead of
// wrapping round.
uint64_t difference(uint64_t a, uint64_t b) { return a > b ? a - b : b - a; }

// The path hashes of the volume's records through their preferred names,
// computed once per folder (memoized) and per file on demand.
class VolumeHashes {
 public:
  VolumeHashes(const VolumeIndex& index, const IndexPaths& paths)
      : index_(index), paths_(paths), folder_(index.size(), 0), state_(index.size(), kUnknown) {}

  // False when the record's chain does not reach the root.
  bool hash_of(uint64_t record, uint64_t& hash) {
    if (record == kRootRecord) {
      hash = kRootPathHash;
      return true;
    }
    const uint32_t link = paths_.preferred_link(record);
    if (link == IndexPaths::kNoLink) return false;
    return hash_of_link(link, hash);
  }

  // The hash of the path that the name `link` gives its record.
  bool hash_of_link(uint32_t link, uint64_t& hash) {
    // The hash of a path is its folder's hash extended by one name, so a file costs one step once
    // its folder is known.
    const VolumeLink& l = index_.link(link);
    const std::string_view name = index_.name(l);
    if (name.empty()) return false;
    uint64_t above = 0;
    if (!folder_hash(l.parent, above)) return false;
    hash = path_step_hash(above, name);
    return true;
  }

 private:
  // kBusy marks folders on the chain being walked now. Before folder_hash returns, each of them
  // has become kKnown or kBroken.
  enum : uint8_t { kUnknown, kBusy, kKnown, kBroken };

  bool folder_hash(uint64_t folder, uint64_t& hash) {
    if (folder >= index_.size()) return false;
    if (state_[folder] == kKnown) {
      hash = folder_[folder];
      return true;
    }
    // No walk is under way at this point, so anything but kUnknown here is a folder already found
    // to be broken.
    if (state_[folder] != kUnknown) return false;
    // Up to the first folder known (or the root), then down again.
    std::vector<uint64_t> chain;
    uint64_t at = folder;
    uint64_t top = 0;
    bool reached = false;
    while (true) {
      if (at == kRootRecord) {
        top = kRootPathHash;
        state_[at] = kKnown;
        folder_[at] = top;
        reached = true;
        break;
      }
      // The range test has to come first, as the others index by `at`. Meeting a kBusy folder
      // means the parents run in a circle, which would otherwise keep this loop going forever.
      if (at >= index_.size() || !index_.entry(at).present || state_[at] == kBroken ||
          state_[at] == kBusy) {
        break;
      }
      if (state_[at] == kKnown) {
        top = folder_[at];
        reached = true;
        break;
      }
      const uint32_t link = paths_.preferred_link(at);
      // A folder without a usable name ends the walk before it is pushed. It stays kUnknown
      // itself, while those below it become kBroken.
      if (link == IndexPaths::kNoLink || index_.name(index_.link(link)).empty()) break;
      state_[at] = kBusy;
      chain.push_back(at);
      at = index_.link(link).parent;
    }
    // The chain runs from the folder upwards, but a hash needs its parent's first, so it is worked
    // off from the back. For \a\b the chain is b, a: a is hashed from the root, then b from a.
    // Each folder passed is stored, so a later file in any of them needs no second walk.
    for (size_t i = chain.size(); i-- > 0;) {
      const uint64_t f = chain[i];
      if (!reached) {
        state_[f] = kBroken;
        continue;
      }
      top = path_step_hash(top, index_.name(index_.link(paths_.preferred_link(f))));
      folder_[f] = top;
      state_[f] = kKnown;
    }
    if (!reached) return false;
    hash = folder_[folder];
    return true;
  }

  const VolumeIndex& index_;
  const IndexPaths& paths_;
  // A hash here has meaning only where state_ is kKnown; 0 is just the starting value.
  std::vector<uint64_t> folder_;
  std::vector<uint8_t> state_;
};

// The earlier export's files that share an "ino" as hard links, each group
// counted once: the first entry of a group stands for it.
class LinkGroups {
 public:
  // For entries 4, 9 and 12 of one identity, the first pass gives members_[4] = {9, 12} and points
  // 9 and 12 to head 4. The final loop puts the head in front, making {4, 9, 12}. An identity seen
  // once gets no list at all.
  explicit LinkGroups(const ExportListing& old) {
    std::unordered_map<uint64_t, uint32_t> first;
    for (uint64_t i = 0; i < old.size(); ++i) {
      const ListingEntry& e = old.entry(i);
      if (!e.has(ListingEntry::kHardLink) || e.has(ListingEntry::kFolder) || e.identity == 0) {
        continue;  // a link without "ino" stands alone
      }
      auto [it, added] = first.emplace(e.identity, static_cast<uint32_t>(i));
      if (!added) {
        members_[it->second].push_back(static_cast<uint32_t>(i));
        head_[static_cast<uint32_t>(i)] = it->second;
      }
    }
    for (auto& [head, list] : members_) list.insert(list.begin(), head);
  }

  // The first entry of the group `i` belongs to (itself when none).
  uint32_t head_of(uint32_t i) const {
    auto it = head_.find(i);
    return it == head_.end() ? i : it->second;
  }
  // Every entry of the group headed by `head`; empty for a single entry.
  const std::vector<uint32_t>& members(uint32_t head) const {
    auto it = members_.find(head);
    return it == members_.end() ? kEmpty : it->second;
  }

 private:
  // Lets members() return a reference even when there is no group.
  static inline const std::vector<uint32_t> kEmpty;
  std::unordered_map<uint32_t, std::vector<uint32_t>> members_;
  std::unordered_map<uint32_t, uint32_t> head_;
};

// Old entries by path hash: open addressing over the counted files.
class PathTable {
 public:
  explicit PathTable(const ExportListing& old) : old_(old) {
    uint64_t files = 0;
    for (uint64_t i = 0; i < old.size(); ++i) {
      if (!old.entry(i).has(ListingEntry::kFolder)) ++files;
    }
    // The slot count is a power of two, so that masking with size - 1 picks a slot, and at least
    // twice the number of files: 8 files get 16 slots, 9 get 32. At least half the slots stay
    // empty, which is what ends the probing loops here and in find.
    uint64_t slots = 16;
    while (slots < files * 2) slots *= 2;
    slots_.assign(static_cast<size_t>(slots), kNone);
    for (uint64_t i = 0; i < old.size(); ++i) {
      if (old.entry(i).has(ListingEntry::kFolder)) continue;
      size_t at = static_cast<size_t>(old.entry(i).path_hash) & (slots_.size() - 1);
      while (slots_[at] != kNone) at = (at + 1) & (slots_.size() - 1);
      slots_[at] = static_cast<uint32_t>(i);
    }
  }

  // Entries were placed in listing order and none is taken out, so among equal hashes the earliest
  // entry is found. Entries that are not counted are in the table too, and callers have to test
  // kCounted themselves.
  uint32_t find(uint64_t hash) const {
    size_t at = static_cast<size_t>(hash) & (slots_.size() - 1);
    while (slots_[at] != kNone) {
      if (old_.entry(slots_[at]).path_hash == hash) return slots_[at];
      at = (at + 1) & (slots_.size() - 1);
    }
    return kNone;
  }

 private:
  const ExportListing& old_;
  std::vector<uint32_t> slots_;
};

Comparison compare_files(const VolumeIndex& index, const ExportListing& old,
                         const DetailedSettings& settings, bool by_identity) {
  const IndexPaths paths(index);
  VolumeHashes hashes(index, paths);
  const LinkGroups groups(old);
  // Just one of these two lookups is filled, depending on by_identity.
  std::vector<uint32_t> by_record;
  std::optional<PathTable> by_path;
  if (by_identity) {
    by_record.assign(static_cast<size_t>(index.size()), kNone);
    for (uint64_t i = 0; i < old.size(); ++i) {
      const ListingEntry& e = old.entry(i);
      if (e.has(ListingEntry::kFolder) || !e.has(ListingEntry::kIdentity)) continue;
      // Hard links of one file share a record number; the first entry stands for them, as it does
      // in LinkGroups.
      if (e.ino() < by_record.size() && by_record[e.ino()] == kNone) {
        by_record[e.ino()] = static_cast<uint32_t>(i);
      }
    }
  } else {
    by_path.emplace(old);
  }
  // The path hashes of every name of the files with several, beside the
  // preferred one: a file whose names changed moved only when none of them
  // is a name it had.
  std::unordered_map<uint64_t, std::vector<uint64_t>> other_names;
  for (uint64_t i = 0; i < index.link_count(); ++i) {
    const VolumeLink& link = index.link(i);
    // Files with a single name are left out, so a lookup in other_names fails for them and they
    // are judged by their preferred path alone.
    if (index.entry(link.record).nlink < 2 || paths.preferred_link(link.record) == i) continue;
    uint64_t hash = 0;
    if (hashes.hash_of_link(static_cast<uint32_t>(i), hash)) {
      other_names[link.record].push_back(hash);
    }
  }
  std::vector<bool> matched(static_cast<size_t>(old.size()), false);
  // Marks the whole group of a hard link, so that none of its other names is later listed as
  // removed. A hard link outside any group is its own head.
  auto mark = [&](uint32_t i) {
    if (!old.entry(i).has(ListingEntry::kHardLink)) {
      matched[i] = true;
      return;
    }
    const uint32_t head = groups.head_of(i);
    matched[head] = true;
    for (uint32_t m : groups.members(head)) matched[m] = true;
  };

  Comparison out;
  for (uint64_t r = 0; r < index.size(); ++r) {
    if (!passes_filter(index, paths, r, settings)) continue;
    uint64_t hash = 0;
    if (!hashes.hash_of(r, hash)) continue;
    std::optional<std::string> path;
    // Excluded files must not enter total_now, so with excludes set the path is needed this early.
    // Without them it is built further down, only for rows that reach the threshold.
    if (!settings.excludes.empty()) {
      path = paths.path_of(settings.root_prefix, r);
      if (!path || is_excluded(*path, settings.excludes)) continue;
    }
    const VolumeEntry& entry = index.entry(r);
    const uint64_t size = settings.on_disk ? entry.dsize : entry.asize;
    out.total_now = saturating_add(out.total_now, size);

    const auto others = other_names.find(r);
    uint32_t m = kNone;
    if (by_identity) {
      const uint32_t candidate = by_record[r];
      // A record number can be reused for another file; the sequence number then differs and the
      // old entry is not taken as a match.
      if (candidate != kNone && old.entry(candidate).seq() == entry.sequence) m = candidate;
    } else {
      m = by_path->find(hash);
      if (others != other_names.end()) {
        // Any of the file's other names may be the one the export held, so they are tried in turn
        // until one matches.
        for (size_t k = 0; m == kNone && k < others->second.size(); ++k) {
          m = by_path->find(others->second[k]);
        }
      }
    }
    bool before = false;
    bool moved = false;
    uint64_t was = 0;
    if (m != kNone) {
      // Size and kCounted are read from the head of the group, the same entry the removal pass
      // below uses.
      if (old.entry(m).has(ListingEntry::kHardLink)) m = groups.head_of(m);
      mark(m);
      before = old.entry(m).has(ListingEntry::kCounted);
      was = old.entry(m).size;
      // A match by path already shows that the file had one of its present names, so only identity
      // matches are tested for a move.
      if (before && by_identity) {
        auto had = [&](uint64_t h) {
          if (old.entry(m).path_hash == h) return true;
          if (!old.entry(m).has(ListingEntry::kHardLink)) return false;
          for (uint32_t other : groups.members(m)) {
            if (old.entry(other).path_hash == h) return true;
          }
          return false;
        };
        moved = !had(hash);
        if (moved && others != other_names.end()) {
          // One present name among the old ones is enough to clear `moved`. A file once at \a and
          // now at \b and \a, with \b preferred, has not moved.
          for (uint64_t h : others->second) moved = moved && !had(h);
        }
      }
    }
    ChangeRow row;
    row.size = size;
    // This also covers a file that was in the export but not counted there; its `was` stays 0.
    if (!before) {
      row.kind = ChangeKind::kAdded;
      row.rank = size;
    } else {
      row.was = was;
      if (moved) {
        row.kind = ChangeKind::kMoved;
        // A move outranks a change in size: from 300 to 100 bytes, a moved file ranks with 300,
        // while one that stayed is shrunk and ranks with 200.
        row.rank = std::max(size, was);
      } else if (size != was) {
        row.kind = size > was ? ChangeKind::kGrown : ChangeKind::kShrunk;
        row.rank = difference(size, was);
      } else {
        continue;
      }
    }
    // Tested before the path is built, to spare that work for rows too small to list.
    if (row.rank < settings.min_bytes) continue;
    if (!path) path = paths.path_of(settings.root_prefix, r);
    if (!path || dropped(*path, settings)) continue;
    row.path = std::move(*path);
    if (row.kind == ChangeKind::kMoved) row.from = old.path_of(settings.root_prefix, m);
    out.rows.push_back(std::move(row));
  }

  for (uint64_t i = 0; i < old.size(); ++i) {
    const ListingEntry& e = old.entry(i);
    if (!e.has(ListingEntry::kCounted)) continue;
    // The group's size is added to total_then once, through its head.
    if (e.has(ListingEntry::kHardLink) && groups.head_of(static_cast<uint32_t>(i)) != i) continue;
    out.total_then = saturating_add(out.total_then, e.size);
    // The total is already taken, so matched and small files still count in it.
    if (matched[i] || e.size < settings.min_bytes) continue;
    std::string path = old.path_of(settings.root_prefix, i);
    if (dropped(path, settings)) continue;
    ChangeRow row;
    row.kind = ChangeKind::kRemoved;
    row.was = e.size;
    row.rank = e.size;
    row.path = std::move(path);
    out.rows.push_back(std::move(row));
  }
  rank_and_cut(out.rows, settings.limit);
  return out;
}

// Folder totals of the earlier export, as the detailed report totals the
// volume's: every counted file in each folder above it, a group of hard
// links once per folder.
std::vector<uint64_t> export_folder_totals(const ExportListing& old) {
  std::vector<uint64_t> total(static_cast<size_t>(old.size()), 0);
  const LinkGroups groups(old);
  for (uint64_t i = 0; i < old.size(); ++i) {
    const ListingEntry& e = old.entry(i);
    if (e.has(ListingEntry::kCounted)) total[i] = e.size;
  }
  // Children follow their folders, so one pass from the end adds up.
  for (uint64_t i = old.size(); i-- > 1;) {
    const uint32_t parent = old.entry(i).parent;
    total[parent] = saturating_add(total[parent], total[i]);
  }
  // A group counted more than once in a folder gives back the extra counts.
  for (uint64_t i = 0; i < old.size(); ++i) {
    if (!old.entry(i).has(ListingEntry::kHardLink)) continue;
    // Only the head of a group gets a list here, so each group is corrected once.
    const std::vector<uint32_t>& members = groups.members(static_cast<uint32_t>(i));
    if (members.empty() || !old.entry(i).has(ListingEntry::kCounted)) continue;
    std::unordered_map<uint32_t, uint32_t> seen;  // folder to the group's counts in it
    for (uint32_t m : members) {
      if (!old.entry(m).has(ListingEntry::kCounted)) continue;
      for (uint32_t f = old.entry(m).parent;; f = old.entry(f).parent) {
        ++seen[f];
        if (f == 0) break;
      }
    }
    // Take a 100-byte file with names in \a and \a\b. The walks up count it twice in \a and in the
    // root, once in \a\b; \a and the root give back 100 each, \a\b nothing.
    for (const auto& [folder, count] : seen) {
      total[folder] -= std::min(total[folder], (count - 1) * old.entry(i).size);
    }
  }
  return total;
}

Result<Comparison> compare_folders(const VolumeIndex& index, const ExportListing& old,
                                   const DetailedSettings& settings) {
  DetailedSettings all = settings;
  all.folders = true;
  // The threshold applies to the change, not to one side's total. With a minimum of 500, a folder
  // that went from 600 to 50 changed by 550; cutting its current row here would make that 600.
  all.min_bytes = 1;
  all.limit = 0;
  Result<std::vector<ReportRow>> now = select_detailed(index, all);
  if (!now) return std::unexpected(now.error());
  struct Sides {
    uint64_t size = 0;
    uint64_t was = 0;
    std::string path;
  };
  std::unordered_map<PathKey, Sides> folders;
  Comparison out;
  for (ReportRow& row : *now) {
    // total_now is taken from the root's own row and stays 0 if there is none.
    if (path_keys_equal(row.path, settings.root_prefix)) out.total_now = row.rank;
    // Keying by path_key pairs "C:\Data" with "c:/data/". The key has to be made before the path
    // is moved out of the row.
    Sides& sides = folders[path_key(row.path)];
    sides.size = row.rank;
    sides.path = std::move(row.path);
  }
  const std::vector<uint64_t> totals = export_folder_totals(old);
  out.total_then = old.size() > 0 ? totals[0] : 0;
  for (uint64_t i = 0; i < old.size(); ++i) {
    const ListingEntry& e = old.entry(i);
    if (!e.has(ListingEntry::kFolder) || e.has(ListingEntry::kExcluded) || totals[i] == 0) {
      continue;
    }
    if (settings.depth && e.depth > *settings.depth) continue;
    std::string path = old.path_of(settings.root_prefix, i);
    if (dropped(path, settings)) continue;
    // A folder present on both sides keeps its current spelling. One found only in the export gets
    // a new entry, whose `size` stays 0.
    auto [it, added] = folders.try_emplace(path_key(path));
    it->second.was = totals[i];
    if (added) it->second.path = std::move(path);
  }
  for (auto& [key, sides] : folders) {
    ChangeRow row;
    row.kind = ChangeKind::kFolder;
    row.size = sides.size;
    row.was = sides.was;
    row.rank = difference(sides.size, sides.was);
    // The test for 0 keeps unchanged folders out even when min_bytes is 0.
    if (row.rank == 0 || row.rank < settings.min_bytes) continue;
    row.path = std::move(sides.path);
    out.rows.push_back(std::move(row));
  }
  // The map gives its folders in no fixed order; since their keys differ, ranking by bytes and
  // then key makes the result definite.
  rank_and_cut(out.rows, settings.limit);
  return out;
}

}  // namespace

Result<Comparison> compare_with_export(const VolumeIndex& index, const ExportListing& old,
                                       const DetailedSettings& settings, bool by_identity) {
  return guard_allocation("out of memory comparing with the earlier export",
                          [&]() -> Result<Comparison> {
                            // Folders are matched by path in either mode, so by_identity has no
                            // effect here.
                            if (settings.folders) return compare_folders(index, old, settings);
                            return compare_files(index, old, settings, by_identity);
                          });
}

}  // namespace qm
