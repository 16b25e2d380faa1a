// ntfs_image_builder DESCRIPTION IMAGE
//
// Carries out an image description (description.h) on an image that mkntfs
// has just formatted, writing the image directly through the ntfs-3g library
// (no mount). For every record it creates it prints one manifest line to
// standard output: the command, the path and the record number, tab
// separated; a deleted file is listed with the record it freed.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "description.h"
#include "names.h"
#include "ntfs3g.h"

namespace qm::tools {
namespace {

[[noreturn]] void die(const Command& command, const std::string& what) {
  std::cerr << "ntfs_image_builder: line " << command.line << " (" << command.verb
            << "): " << what;
  if (errno != 0) std::cerr << ": " << std::strerror(errno);
  std::cerr << "\n";
  std::exit(1);
}

std::vector<std::string> split_path(const Command& command, const std::string& path) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(path);
  while (std::getline(in, part, '/')) {
    if (part.empty() || part == "." || part == "..") die(command, "bad path '" + path + "'");
    parts.push_back(part);
  }
  if (parts.empty()) die(command, "empty path");
  return parts;
}

std::vector<ntfschar> to_ntfs(const Command& command, const std::string& name) {
  std::vector<uint16_t> units;
  if (!utf8_to_utf16(name, units)) die(command, "name is not UTF-8: " + name);
  if (units.empty() || units.size() > 255) die(command, "name length out of range: " + name);
  std::vector<ntfschar> out;
  for (uint16_t u : units) out.push_back(cpu_to_le16(u));
  return out;
}

class Builder {
 public:
  explicit Builder(ntfs_volume* vol) : vol_(vol) {}

  void run(const Command& c) {
    errno = 0;
    const auto& a = c.args;
    if (c.verb == "dir") {
      report(c.verb, a[0], create(c, a[0], S_IFDIR));
    } else if (c.verb == "file") {
      const uint64_t size = size_arg(c, a[1]);
      const std::string mode = a.size() > 2 ? a[2] : "written";
      if (mode != "written" && mode != "sparse") die(c, "mode must be written or sparse");
      report(c.verb, a[0], make_file(c, a[0], size, mode == "sparse"));
    } else if (c.verb == "link") {
      report(c.verb, a[1], link(c, a[0], a[1]));
    } else if (c.verb == "dosname") {
      report(c.verb, a[0], dos_name(c, a[0], a[1]));
    } else if (c.verb == "symlink") {
      report(c.verb, a[0], symlink(c, a[0], a[1]));
    } else if (c.verb == "reparse") {
      report(c.verb, a[0], reparse(c, a[0], a[1], size_arg(c, a[2])));
    } else if (c.verb == "delete") {
      report(c.verb, a[0], remove(c, a[0]));
    } else if (c.verb == "resize") {
      report(c.verb, a[0], resize(c, a[0], size_arg(c, a[1])));
    } else if (c.verb == "rename") {
      report(c.verb, a[1], rename(c, a[0], a[1]));
    } else if (c.verb == "fragmented") {
      report(c.verb, a[0], fragmented(c, a[0], size_arg(c, a[1])));
    } else if (c.verb == "many") {
      many(c, a[0], count_arg(c, a[1]), size_arg(c, a[2]));
    } else if (c.verb == "mftgap") {
      report(c.verb, "$MFT", static_cast<uint64_t>(mft_gap(c)));
    } else if (c.verb == "holes") {
      report(c.verb, "$Bitmap", holes(c, count_arg(c, a[0])));
    } else if (c.verb == "mtime") {
      report(c.verb, a[0], set_mtime(c, a[0], filetime_arg(c, a[1])));
    }
  }

  // Gives back every cluster taken to steer the allocator.
  void release_blockers() {
    for (const auto& [lcn, count] : taken_) {
      if (ntfs_cluster_free_basic(vol_, lcn, count)) {
        std::cerr << "ntfs_image_builder: cannot free the clusters between holes\n";
        std::exit(1);
      }
    }
    taken_.clear();
    for (runlist* blocker : blockers_) {
      if (ntfs_cluster_free_from_rl(vol_, blocker)) {
        std::cerr << "ntfs_image_builder: cannot free a blocking cluster\n";
        std::exit(1);
      }
      std::free(blocker);
    }
    blockers_.clear();
  }

 private:
  static void report(const std::string& verb, const std::string& path, uint64_t record) {
    std::cout << verb << '\t' << path << '\t' << record << '\n';
  }

  static uint64_t size_arg(const Command& c, const std::string& text) {
    const auto size = parse_size(text);
    if (!size) die(c, "bad size '" + text + "'");
    return *size;
  }

  static uint64_t count_arg(const Command& c, const std::string& text) {
    const auto count = parse_size(text);
    if (!count || *count == 0 || *count > 999999) die(c, "bad count '" + text + "'");
    return *count;
  }

  // "YYYY-MM-DDTHH:MM:SS" (UTC, proleptic Gregorian, from 1601) as a
  // FILETIME: 100 ns ticks since 1601-01-01.
  static uint64_t filetime_arg(const Command& c, const std::string& text) {
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    char tail = 0;
    if (std::sscanf(text.c_str(), "%4u-%2u-%2uT%2u:%2u:%2u%c", &year, &month, &day, &hour,
                    &minute, &second, &tail) != 6 ||
        year < 1601 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 ||
        minute > 59 || second > 59) {
      die(c, "bad time '" + text + "'");
    }
    // Days from civil, counted from 0000-03-01; 1601-01-01 is day 584694.
    const uint64_t y = year - (month <= 2 ? 1 : 0);
    const uint64_t era = y / 400;
    const uint64_t yoe = y - era * 400;
    const uint64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const uint64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const uint64_t days = era * 146097 + doe - 584694;
    return ((days * 24 + hour) * 60 + minute) * 60 * 10000000 + second * uint64_t{10000000};
  }

  // Sets the modification time of $STANDARD_INFORMATION (and of the file's
  // names) to `filetime`; the other times are kept.
  uint64_t set_mtime(const Command& c, const std::string& path, uint64_t filetime) {
    ntfs_inode* ni = open_path(c, path);
    // Creation, modification and access time, in that order.
    const sle64 modified = cpu_to_sle64(static_cast<s64>(filetime));
    const sle64 times[3] = {ni->creation_time, modified, ni->last_access_time};
    if (ntfs_inode_set_times(ni, reinterpret_cast<const char*>(times), sizeof times, 0)) {
      die(c, "cannot set the times of '" + path + "'");
    }
    const uint64_t record = ni->mft_no;
    if (ntfs_inode_close(ni)) die(c, "cannot close '" + path + "'");
    return record;
  }

  // Opens the inode at `parts[0..n)`; the root for n == 0.
  ntfs_inode* open_parts(const Command& c, const std::vector<std::string>& parts, size_t n) {
    ntfs_inode* ni = ntfs_inode_open(vol_, FILE_root);
    if (!ni) die(c, "cannot open the root directory");
    for (size_t i = 0; i < n; ++i) {
      const auto name = to_ntfs(c, parts[i]);
      const u64 ref = ntfs_inode_lookup_by_name(ni, name.data(), static_cast<int>(name.size()));
      ntfs_inode_close(ni);
      if (ref == static_cast<u64>(-1)) die(c, "no such path component '" + parts[i] + "'");
      ni = ntfs_inode_open(vol_, MREF(ref));
      if (!ni) die(c, "cannot open '" + parts[i] + "'");
    }
    return ni;
  }

  ntfs_inode* open_path(const Command& c, const std::string& path) {
    const auto parts = split_path(c, path);
    return open_parts(c, parts, parts.size());
  }

  ntfs_inode* open_parent(const Command& c, const std::string& path, std::vector<ntfschar>& leaf) {
    const auto parts = split_path(c, path);
    leaf = to_ntfs(c, parts.back());
    return open_parts(c, parts, parts.size() - 1);
  }

  // Creates `path` and returns its open inode.
  ntfs_inode* create_open(const Command& c, const std::string& path, mode_t type) {
    std::vector<ntfschar> leaf;
    ntfs_inode* dir = open_parent(c, path, leaf);
    ntfs_inode* ni = ntfs_create(dir, const_cpu_to_le32(0), leaf.data(),
                                 static_cast<u8>(leaf.size()), type);
    if (!ni) die(c, "cannot create '" + path + "'");
    if (ntfs_inode_close(dir)) die(c, "cannot close the parent of '" + path + "'");
    return ni;
  }

  uint64_t create(const Command& c, const std::string& path, mode_t type) {
    ntfs_inode* ni = create_open(c, path, type);
    const uint64_t record = ni->mft_no;
    if (ntfs_inode_close(ni)) die(c, "cannot close '" + path + "'");
    return record;
  }

  static void write_at(const Command& c, ntfs_attr* na, uint64_t offset, uint64_t length) {
    static const std::vector<uint8_t> pattern = [] {
      std::vector<uint8_t> bytes(1 << 20);
      for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
      return bytes;
    }();
    while (length > 0) {
      const uint64_t n = std::min<uint64_t>(length, pattern.size());
      const s64 done = ntfs_attr_pwrite(na, static_cast<s64>(offset), static_cast<s64>(n),
                                        pattern.data());
      if (done != static_cast<s64>(n)) die(c, "short write");
      offset += n;
      length -= n;
    }
  }

  static ntfs_attr* open_data(const Command& c, ntfs_inode* ni) {
    ntfs_attr* na = ntfs_attr_open(ni, AT_DATA, AT_UNNAMED, 0);
    if (!na) die(c, "cannot open the data stream");
    return na;
  }

  uint64_t make_file(const Command& c, const std::string& path, uint64_t size, bool sparse) {
    ntfs_inode* ni = create_open(c, path, S_IFREG);
    const uint64_t record = ni->mft_no;
    ntfs_attr* na = open_data(c, ni);
    if (sparse) {
      if (ntfs_attr_truncate(na, static_cast<s64>(size))) die(c, "cannot set the size");
    } else {
      write_at(c, na, 0, size);
    }
    ntfs_attr_close(na);
    if (ntfs_inode_close(ni)) die(c, "cannot close '" + path + "'");
    return record;
  }

  uint64_t link(const Command& c, const std::string& existing, const std::string& path) {
    ntfs_inode* ni = open_path(c, existing);
    std::vector<ntfschar> leaf;
    ntfs_inode* dir = open_parent(c, path, leaf);
    if (ntfs_link(ni, dir, leaf.data(), static_cast<u8>(leaf.size()))) die(c, "link failed");
    const uint64_t record = ni->mft_no;
    if (ntfs_inode_close(ni) || ntfs_inode_close(dir)) die(c, "close failed");
    return record;
  }

  uint64_t dos_name(const Command& c, const std::string& path, const std::string& short_name) {
    ntfs_inode* ni = open_path(c, path);
    std::vector<ntfschar> leaf;
    ntfs_inode* dir = open_parent(c, path, leaf);
    const uint64_t record = ni->mft_no;
    // The call closes both inodes, on success and on failure.
    if (ntfs_set_ntfs_dos_name(ni, dir, short_name.data(), short_name.size(), 0)) {
      die(c, "cannot set the DOS name '" + short_name + "'");
    }
    return record;
  }

  // A symbolic-link reparse point as Windows writes it: substitute name and
  // print name, relative unless the target starts with '/'.
  uint64_t symlink(const Command& c, const std::string& path, const std::string& target) {
    const bool absolute = !target.empty() && target.front() == '/';
    std::string windows = absolute ? "C:" + target : target;
    for (char& ch : windows) {
      if (ch == '/') ch = '\\';
    }
    std::vector<uint16_t> print;
    std::vector<uint16_t> substitute;
    if (!utf8_to_utf16(windows, print)) die(c, "target is not UTF-8");
    if (!utf8_to_utf16(absolute ? "\\??\\" + windows : windows, substitute)) die(c, "bad target");
    std::vector<uint8_t> buffer;
    auto put16 = [&](uint32_t v) {
      buffer.push_back(static_cast<uint8_t>(v));
      buffer.push_back(static_cast<uint8_t>(v >> 8));
    };
    const uint32_t sub_bytes = static_cast<uint32_t>(substitute.size() * 2);
    const uint32_t print_bytes = static_cast<uint32_t>(print.size() * 2);
    const uint32_t data_length = 12 + sub_bytes + print_bytes;
    put16(0x000C);  // reparse tag 0xA000000C, low half first
    put16(0xA000);
    put16(data_length);
    put16(0);
    put16(0);          // substitute name offset
    put16(sub_bytes);  // substitute name length
    put16(sub_bytes);  // print name offset
    put16(print_bytes);
    put16(absolute ? 0 : 1);  // flags: 1 = relative
    put16(0);
    for (uint16_t u : substitute) put16(u);
    for (uint16_t u : print) put16(u);

    ntfs_inode* ni = create_open(c, path, S_IFREG);
    const uint64_t record = ni->mft_no;
    if (ntfs_set_ntfs_reparse_data(ni, reinterpret_cast<const char*>(buffer.data()),
                                   buffer.size(), 0)) {
      die(c, "cannot set the reparse point");
    }
    if (ntfs_inode_close(ni)) die(c, "cannot close '" + path + "'");
    return record;
  }

  // A reparse point with `tag` (hexadecimal) and SIZE bytes of reparse data
  // in all (the 8-byte header included) on an existing file or folder; the
  // library moves a value too large for the record out of it.
  uint64_t reparse(const Command& c, const std::string& path, const std::string& tag_text,
                   uint64_t size) {
    char* end = nullptr;
    const unsigned long tag = std::strtoul(tag_text.c_str(), &end, 16);
    if (end == tag_text.c_str() || *end != '\0' || tag > 0xFFFFFFFFul) die(c, "bad tag");
    if (size < 8 || size > 16384) die(c, "reparse data is 8 to 16384 bytes");
    std::vector<uint8_t> buffer(size, 0);
    for (int i = 0; i < 4; ++i) buffer[i] = static_cast<uint8_t>(tag >> (8 * i));
    buffer[4] = static_cast<uint8_t>(size - 8);
    buffer[5] = static_cast<uint8_t>((size - 8) >> 8);
    for (uint64_t i = 8; i < size; ++i) buffer[i] = static_cast<uint8_t>(i * 7);
    ntfs_inode* ni = open_path(c, path);
    const uint64_t record = ni->mft_no;
    if (ntfs_set_ntfs_reparse_data(ni, reinterpret_cast<const char*>(buffer.data()),
                                   buffer.size(), 0)) {
      die(c, "cannot set the reparse point");
    }
    if (ntfs_inode_close(ni)) die(c, "cannot close '" + path + "'");
    return record;
  }

  // Grows the file by writing what it gains, or cuts it short.
  uint64_t resize(const Command& c, const std::string& path, uint64_t size) {
    ntfs_inode* ni = open_path(c, path);
    const uint64_t record = ni->mft_no;
    ntfs_attr* na = open_data(c, ni);
    const uint64_t current = static_cast<uint64_t>(na->data_size);
    if (size > current) {
      write_at(c, na, current, size - current);
    } else if (ntfs_attr_truncate(na, static_cast<s64>(size))) {
      die(c, "cannot set the size");
    }
    ntfs_attr_close(na);
    if (ntfs_inode_close(ni)) die(c, "cannot close '" + path + "'");
    return record;
  }

  // A new name in the new place, then the old name taken away: the record
  // (and its sequence number) stays, as a rename on Windows keeps it.
  uint64_t rename(const Command& c, const std::string& from, const std::string& to) {
    const uint64_t record = link(c, from, to);
    remove(c, from);
    return record;
  }

  uint64_t remove(const Command& c, const std::string& path) {
    ntfs_inode* ni = open_path(c, path);
    std::vector<ntfschar> leaf;
    ntfs_inode* dir = open_parent(c, path, leaf);
    const uint64_t record = ni->mft_no;
    const std::string absolute = "/" + path;
    // The call closes both inodes.
    if (ntfs_delete(vol_, absolute.c_str(), ni, dir, leaf.data(), static_cast<u8>(leaf.size()))) {
      die(c, "cannot delete '" + path + "'");
    }
    return record;
  }

  // Writes the file one cluster at a time and, after each cluster, takes the
  // cluster right behind it away from the allocator, so that every cluster of
  // the file becomes a run of its own; the runlist then outgrows the base
  // record and moves into extension records. The blocking clusters are given
  // back at the end, leaving one-cluster holes between the runs.
  uint64_t fragmented(const Command& c, const std::string& path, uint64_t size) {
    ntfs_inode* ni = create_open(c, path, S_IFREG);
    const uint64_t record = ni->mft_no;
    ntfs_attr* na = open_data(c, ni);
    const uint64_t step = vol_->cluster_size;
    std::vector<runlist*> blockers;
    for (uint64_t offset = 0; offset < size; offset += step) {
      write_at(c, na, offset, std::min(step, size - offset));
      if (!NAttrNonResident(na)) continue;
      if (ntfs_attr_map_whole_runlist(na)) die(c, "cannot map the runlist");
      LCN next = -1;
      for (const runlist_element* rl = na->rl; rl->length; ++rl) {
        if (rl->lcn >= 0) next = rl->lcn + rl->length;
      }
      if (next < 0) continue;
      runlist* blocker = ntfs_cluster_alloc(vol_, 0, 1, next, DATA_ZONE);
      if (!blocker) die(c, "cannot allocate a blocking cluster");
      blockers.push_back(blocker);
    }
    ntfs_attr_close(na);
    if (ntfs_inode_close(ni)) die(c, "cannot close '" + path + "'");
    blockers_.insert(blockers_.end(), blockers.begin(), blockers.end());
    release_blockers();
    return record;
  }

  // Takes the cluster right behind the $MFT's last extent, so that the $MFT's
  // next growth has to start a new extent. The cluster is given back when the
  // description is done. Returns the cluster taken.
  LCN mft_gap(const Command& c) {
    ntfs_attr* mft = vol_->mft_na;
    if (ntfs_attr_map_whole_runlist(mft)) die(c, "cannot map the $MFT runlist");
    LCN end = -1;
    for (const runlist_element* rl = mft->rl; rl->length; ++rl) {
      if (rl->lcn >= 0) end = rl->lcn + rl->length;
    }
    runlist* blocker = ntfs_cluster_alloc(vol_, 0, 1, end, MFT_ZONE);
    if (!blocker) die(c, "cannot allocate the cluster behind the $MFT");
    if (blocker[0].lcn != end) die(c, "the cluster behind the $MFT is in use");
    blockers_.push_back(blocker);
    return end;
  }

  // Takes every free cluster of the volume, then gives back those whose
  // number modulo N + 1 is below N: whatever is allocated from now on (the
  // $MFT's growth above all) lies in holes of at most N clusters. The
  // clusters between the holes are given back when the description is done.
  // Returns the number of clusters taken and kept.
  uint64_t holes(const Command& c, uint64_t n) {
    std::vector<runlist*> all;
    for (s64 count = 4096; count > 0;) {
      runlist* rl = ntfs_cluster_alloc(vol_, 0, count, -1, DATA_ZONE);
      if (rl) {
        all.push_back(rl);
      } else {
        count /= 2;
      }
    }
    errno = 0;
    const LCN period = static_cast<LCN>(n) + 1;
    const LCN between = static_cast<LCN>(n);
    uint64_t kept = 0;
    for (runlist* rl : all) {
      for (const runlist_element* run = rl; run->length; ++run) {
        if (run->lcn < 0) continue;
        const LCN end = run->lcn + run->length;
        for (LCN lcn = run->lcn; lcn < end;) {
          if (lcn % period == between) {
            taken_.emplace_back(lcn, 1);
            ++kept;
            ++lcn;
            continue;
          }
          const LCN hole_end = std::min<LCN>(end, lcn - lcn % period + between);
          if (ntfs_cluster_free_basic(vol_, lcn, hole_end - lcn)) {
            die(c, "cannot give back clusters");
          }
          lcn = hole_end;
        }
      }
      std::free(rl);
    }
    return kept;
  }

  void many(const Command& c, const std::string& dir, uint64_t count, uint64_t size) {
    for (uint64_t i = 1; i <= count; ++i) {
      char leaf[16];
      std::snprintf(leaf, sizeof leaf, "f%06llu", static_cast<unsigned long long>(i));
      const std::string path = dir + "/" + leaf;
      report("file", path, make_file(c, path, size, false));
    }
  }

  ntfs_volume* vol_;
  std::vector<runlist*> blockers_;
  std::vector<std::pair<LCN, s64>> taken_;  // by holes
};

}  // namespace
}  // namespace qm::tools

int main(int argc, char** argv) {
  using namespace qm::tools;
  if (argc != 3) {
    std::cerr << "usage: ntfs_image_builder DESCRIPTION IMAGE\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << "ntfs_image_builder: cannot read " << argv[1] << "\n";
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();
  const ParsedDescription parsed = parse_description(text.str());
  if (!parsed.error.empty()) {
    std::cerr << "ntfs_image_builder: " << argv[1] << ": " << parsed.error << "\n";
    return 1;
  }
  ntfs_volume* vol = ntfs_mount(argv[2], NTFS_MNT_NONE);
  if (!vol) {
    std::cerr << "ntfs_image_builder: cannot open " << argv[2] << ": " << std::strerror(errno)
              << "\n";
    return 1;
  }
  Builder builder(vol);
  for (const Command& command : parsed.commands) builder.run(command);
  builder.release_blockers();
  if (ntfs_umount(vol, FALSE)) {
    std::cerr << "ntfs_image_builder: cannot close " << argv[2] << ": " << std::strerror(errno)
              << "\n";
    return 1;
  }
  return 0;
}
