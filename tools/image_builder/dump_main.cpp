// ntfs_image_dump IMAGE
//
// The library's own view of a volume, for tests to compare against. Opens the
// image read-only with ntfs-3g and prints a line for every in-use $MFT
// record, in record order, with these tab-separated fields:
//
//   record  base  name  parent  size  is_directory  is_reparse  name_record  data_record
//
// For a base record (base 0) the fields describe the file as the library
// sees it through its attribute search, which follows attribute lists into
// extension records: the chosen name (Win32 or Win32+DOS before POSIX before
// DOS, the first in attribute order among equals) and its parent, the size of
// the unnamed data stream (0 for directories), the directory flag of the
// record header, and whether the file has a reparse point (a $REPARSE_POINT
// attribute, or the reparse bit in the chosen name's flags). name_record and
// data_record are the records that hold the chosen $FILE_NAME and the first
// piece of the unnamed $DATA (-1 when there is none).
//
// For an extension record the fields describe only the attributes held in
// that record: the best name among them (empty if none) and its parent
// (18446744073709551615 if none), the size field of the last unnamed $DATA
// piece held there (0 if none), the base's directory flag, whether a
// $REPARSE_POINT attribute is held there, and as data_record the record
// itself if it holds any piece of the unnamed $DATA.
//
// Comment lines start with '#': "# record_size N", "# mft_extents N" and
// "# mft_runs LCN+COUNT ..." describe the $MFT itself.
//
// ntfs_image_dump --export IMAGE prints instead, for every in-use base
// record, what a whole-volume export shows of it, as the library sees it:
//
//   entry  record  is_directory  is_reparse  asize  on_disk  mtime  sequence
//   link   record  parent  namespace  name        (one line per link)
//
// is_reparse marks a reparse point whose tag names another entry (the tag's
// name-surrogate bit: symbolic links, junctions; the tag read through the
// library wherever the value lies, in the record or not), or one whose tag
// cannot be read. asize is the unnamed data stream's length (0 for directories);
// on_disk the bytes of the clusters that the library's run lists of every
// non-resident $DATA stream (named ones too) and $INDEX_ALLOCATION give a
// real cluster; mtime the modification time of $STANDARD_INFORMATION in Unix
// seconds (negative before 1970). The links are every $FILE_NAME but a DOS name beside a Win32
// name in the same folder.
#include <cstring>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "names.h"
#include "ntfs3g.h"

namespace qm::tools {
namespace {

constexpr uint64_t kNoParent = ~uint64_t{0};

int priority(unsigned name_namespace) {
  switch (name_namespace) {
    case 1: case 3: return 3;
    case 0: return 2;
    default: return 1;
  }
}

struct Facts {
  bool has_name = false;
  int name_priority = 0;
  std::string name;
  uint64_t parent = kNoParent;
  uint32_t name_flags = 0;
  int64_t name_record = -1;
  uint64_t size = 0;
  int64_t data_record = -1;
  bool reparse_attribute = false;
};

void consider_name(Facts& facts, const FILE_NAME_ATTR* fn, uint64_t holder) {
  const int rank = priority(fn->file_name_type);
  if (facts.has_name && rank <= facts.name_priority) return;
  std::vector<uint16_t> units(fn->file_name_length);
  std::memcpy(units.data(), fn->file_name, units.size() * 2);
  for (auto& u : units) u = le16_to_cpu(u);
  facts.has_name = true;
  facts.name_priority = rank;
  facts.name = utf16_to_utf8(units.data(), units.size());
  facts.parent = MREF_LE(fn->parent_directory);
  facts.name_flags = le32_to_cpu(fn->file_attributes);
  facts.name_record = static_cast<int64_t>(holder);
}

struct Line {
  uint64_t base = 0;
  bool is_directory = false;
  Facts facts;
};

void print(uint64_t record, const Line& line) {
  const Facts& f = line.facts;
  const bool reparse =
      f.reparse_attribute || (line.base == 0 && f.has_name && (f.name_flags & 0x400) != 0);
  std::cout << record << '\t' << line.base << '\t' << f.name << '\t' << f.parent << '\t' << f.size
            << '\t' << (line.is_directory ? 1 : 0) << '\t' << (reparse ? 1 : 0) << '\t'
            << f.name_record << '\t' << f.data_record << '\n';
}

// Walks every attribute of a base inode, in attribute-list order, and files
// what it finds under the base and under the record that holds it.
void walk_base(ntfs_inode* ni, bool is_directory, Line& base_line,
               std::map<uint64_t, Facts>& held) {
  ntfs_attr_search_ctx* ctx = ntfs_attr_get_search_ctx(ni, nullptr);
  if (!ctx) return;
  while (!ntfs_attr_lookup(AT_UNUSED, nullptr, 0, CASE_SENSITIVE, 0, nullptr, 0, ctx)) {
    const ATTR_RECORD* a = ctx->attr;
    const uint64_t holder = ctx->ntfs_ino->mft_no;
    Facts& here = held[holder];
    if (a->type == AT_FILE_NAME && !a->non_resident) {
      const auto* fn = reinterpret_cast<const FILE_NAME_ATTR*>(
          reinterpret_cast<const uint8_t*>(a) + le16_to_cpu(a->value_offset));
      consider_name(base_line.facts, fn, holder);
      consider_name(here, fn, holder);
    } else if (a->type == AT_DATA && a->name_length == 0) {
      const bool first = !a->non_resident || sle64_to_cpu(a->lowest_vcn) == 0;
      const uint64_t size = a->non_resident ? static_cast<uint64_t>(sle64_to_cpu(a->data_size))
                                            : le32_to_cpu(a->value_length);
      here.size = is_directory ? 0 : size;
      here.data_record = static_cast<int64_t>(holder);
      if (first) {
        base_line.facts.data_record = static_cast<int64_t>(holder);
        base_line.facts.size = is_directory ? 0 : size;
      }
    } else if (a->type == AT_REPARSE_POINT) {
      here.reparse_attribute = true;
      base_line.facts.reparse_attribute = true;
    }
  }
  ntfs_attr_put_search_ctx(ctx);
}

void print_mft_runs(ntfs_volume* vol) {
  ntfs_attr* mft = vol->mft_na;
  std::cout << "# record_size " << vol->mft_record_size << '\n';
  if (ntfs_attr_map_whole_runlist(mft)) return;
  int extents = 0;
  std::string runs;
  for (const runlist_element* rl = mft->rl; rl && rl->length; ++rl) {
    if (rl->lcn < 0) continue;
    ++extents;
    runs.append(" ").append(std::to_string(rl->lcn)).append("+").append(std::to_string(rl->length));
  }
  std::cout << "# mft_extents " << extents << '\n' << "# mft_runs" << runs << '\n';
}

struct ExportLink {
  uint64_t parent = 0;
  unsigned name_namespace = 0;
  std::string name;
};

void print_export_entry(ntfs_volume* vol, ntfs_inode* ni, uint64_t record, bool is_directory,
                        unsigned sequence) {
  std::vector<ExportLink> links;
  bool reparse = false;
  bool tag_known = false;
  bool surrogate = false;
  uint64_t asize = 0;
  uint64_t on_disk = 0;
  struct Stream {
    ATTR_TYPES type;
    std::vector<ntfschar> name;
  };
  std::vector<Stream> streams;
  ntfs_attr_search_ctx* ctx = ntfs_attr_get_search_ctx(ni, nullptr);
  if (!ctx) return;
  while (!ntfs_attr_lookup(AT_UNUSED, nullptr, 0, CASE_SENSITIVE, 0, nullptr, 0, ctx)) {
    const ATTR_RECORD* a = ctx->attr;
    if (a->type == AT_FILE_NAME && !a->non_resident) {
      const auto* fn = reinterpret_cast<const FILE_NAME_ATTR*>(
          reinterpret_cast<const uint8_t*>(a) + le16_to_cpu(a->value_offset));
      std::vector<uint16_t> units(fn->file_name_length);
      std::memcpy(units.data(), fn->file_name, units.size() * 2);
      for (auto& u : units) u = le16_to_cpu(u);
      links.push_back({MREF_LE(fn->parent_directory), fn->file_name_type,
                       utf16_to_utf8(units.data(), units.size())});
      if (le32_to_cpu(fn->file_attributes) & 0x400) reparse = true;
    } else if (a->type == AT_REPARSE_POINT) {
      reparse = true;
      if (!a->non_resident && le32_to_cpu(a->value_length) >= 4) {
        const uint8_t* value = reinterpret_cast<const uint8_t*>(a) + le16_to_cpu(a->value_offset);
        uint32_t tag = 0;
        std::memcpy(&tag, value, 4);
        tag_known = true;
        surrogate = (le32_to_cpu(tag) & 0x20000000) != 0;
      }
    } else if (a->type == AT_DATA || a->type == AT_INDEX_ALLOCATION) {
      const bool first = !a->non_resident || sle64_to_cpu(a->lowest_vcn) == 0;
      if (a->type == AT_DATA && a->name_length == 0 && first && !is_directory) {
        asize = a->non_resident ? static_cast<uint64_t>(sle64_to_cpu(a->data_size))
                                : le32_to_cpu(a->value_length);
      }
      if (a->non_resident && first) {
        const auto* name = reinterpret_cast<const ntfschar*>(reinterpret_cast<const uint8_t*>(a) +
                                                             le16_to_cpu(a->name_offset));
        streams.push_back({a->type, std::vector<ntfschar>(name, name + a->name_length)});
      }
    }
  }
  ntfs_attr_put_search_ctx(ctx);
  if (reparse && !tag_known) {
    // A value the record does not hold: the library reads it where it lies.
    ntfs_attr* na = ntfs_attr_open(ni, AT_REPARSE_POINT, AT_UNNAMED, 0);
    if (na) {
      uint32_t tag = 0;
      if (ntfs_attr_pread(na, 0, 4, &tag) == 4) {
        tag_known = true;
        surrogate = (le32_to_cpu(tag) & 0x20000000) != 0;
      }
      ntfs_attr_close(na);
    }
  }
  if (tag_known) reparse = surrogate;
  for (Stream& stream : streams) {
    ntfs_attr* na = ntfs_attr_open(ni, stream.type, stream.name.data(),
                                   static_cast<u32>(stream.name.size()));
    if (!na) continue;
    uint64_t clusters = 0;
    if (!ntfs_attr_map_whole_runlist(na)) {
      for (const runlist_element* rl = na->rl; rl && rl->length; ++rl) {
        if (rl->lcn >= 0) clusters += static_cast<uint64_t>(rl->length);
      }
    }
    ntfs_attr_close(na);
    on_disk += clusters * vol->cluster_size;
  }
  const int64_t ticks = sle64_to_cpu(ni->last_data_change_time);
  const int64_t seconds = ticks / 10000000 - 11644473600;  // ticks count from 1601
  std::cout << "entry\t" << record << '\t' << (is_directory ? 1 : 0) << '\t' << (reparse ? 1 : 0)
            << '\t' << asize << '\t' << on_disk << '\t' << seconds << '\t' << sequence << '\n';
  for (const ExportLink& link : links) {
    if (link.parent == record) continue;  // the root's "."
    bool alias = false;
    if (link.name_namespace == 2) {
      for (const ExportLink& other : links) {
        alias = alias || (other.name_namespace == 1 && other.parent == link.parent);
      }
    }
    if (alias) continue;
    std::cout << "link\t" << record << '\t' << link.parent << '\t' << link.name_namespace << '\t'
              << link.name << '\n';
  }
}

int dump_export(ntfs_volume* vol, uint64_t count) {
  for (uint64_t record = 0; record < count; ++record) {
    MFT_RECORD* m = nullptr;
    if (ntfs_file_record_read(vol, record, &m, nullptr)) continue;
    const bool in_use = (m->flags & MFT_RECORD_IN_USE) != 0;
    const bool is_directory = (m->flags & MFT_RECORD_IS_DIRECTORY) != 0;
    const uint64_t base = MREF_LE(m->base_mft_record);
    const unsigned sequence = le16_to_cpu(m->sequence_number);
    std::free(m);
    if (!in_use || base != 0) continue;
    ntfs_inode* ni = ntfs_inode_open(vol, record);
    if (!ni) continue;
    print_export_entry(vol, ni, record, is_directory, sequence);
    ntfs_inode_close(ni);
  }
  return 0;
}

}  // namespace
}  // namespace qm::tools

int main(int argc, char** argv) {
  using namespace qm::tools;
  const bool export_view = argc == 3 && std::strcmp(argv[1], "--export") == 0;
  if (argc != 2 && !export_view) {
    std::cerr << "usage: ntfs_image_dump [--export] IMAGE\n";
    return 2;
  }
  if (export_view) {
    ++argv;
  }
  // Unused and never-written slots make the library complain; the dump only
  // wants the records it can open.
  ntfs_log_set_handler(ntfs_log_handler_null);
  ntfs_volume* vol = ntfs_mount(argv[1], NTFS_MNT_RDONLY);
  if (!vol) {
    std::cerr << "ntfs_image_dump: cannot open " << argv[1] << ": " << std::strerror(errno)
              << "\n";
    return 1;
  }
  const uint64_t count = static_cast<uint64_t>(vol->mft_na->data_size) >> vol->mft_record_size_bits;
  if (export_view) {
    const int status = dump_export(vol, count);
    ntfs_umount(vol, FALSE);
    return status;
  }
  print_mft_runs(vol);
  std::map<uint64_t, Line> lines;
  std::map<uint64_t, Facts> held;
  for (uint64_t record = 0; record < count; ++record) {
    MFT_RECORD* m = nullptr;
    if (ntfs_file_record_read(vol, record, &m, nullptr)) continue;
    const bool in_use = (m->flags & MFT_RECORD_IN_USE) != 0;
    const bool is_directory = (m->flags & MFT_RECORD_IS_DIRECTORY) != 0;
    const uint64_t base = MREF_LE(m->base_mft_record);
    std::free(m);
    if (!in_use) continue;
    Line& line = lines[record];
    line.base = base;
    line.is_directory = is_directory;
    if (base != 0) continue;
    ntfs_inode* ni = ntfs_inode_open(vol, record);
    if (!ni) continue;
    walk_base(ni, is_directory, line, held);
    ntfs_inode_close(ni);
  }
  for (auto& [record, line] : lines) {
    if (line.base != 0) {
      if (auto it = held.find(record); it != held.end()) line.facts = it->second;
      if (auto it = lines.find(line.base); it != lines.end()) line.is_directory = it->second.is_directory;
    }
    print(record, line);
  }
  ntfs_umount(vol, FALSE);
  return 0;
}
