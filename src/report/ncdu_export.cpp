#include "report/ncdu_export.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "base/allocation.h"
#include "base/file_time.h"
#include "ntfs/record.h"
#include "report/json_report.h"
#include "select/drop_rules.h"

namespace qm {

namespace {

constexpr size_t kFlushBytes = size_t{1} << 20;
constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";
constexpr std::string_view kUnnamedPrefix = "<unnamed:";

// The largest size written: 2^53 bytes (8 PiB), more than any NTFS file can
// hold (8 PiB - 2 MiB with the largest clusters), so only a damaged record
// is clamped. gdu reads JSON numbers as doubles, which hold every integer up
// to 2^53 exactly (2^63 - 1 comes back as 2^63 and wraps to -8 EiB), and it
// adds a folder's sizes without saturating: a folder of up to 1023 clamped
// entries still adds up below 2^63. ncdu takes any value below 2^63.
constexpr uint64_t kLargestSize = uint64_t{1} << 53;

// Children of every folder, grouped once by a counting sort of the links on
// their folder (stable, so each folder's children keep the links' order).
struct ChildIndex {
  std::vector<uint32_t> first;  // first[f] .. first[f + 1]: positions in `links`
  std::vector<uint32_t> links;

  explicit ChildIndex(const VolumeIndex& index)
      : first(index.size() + 1, 0), links(index.link_count()) {
    const uint64_t count = index.size();
    for (uint64_t i = 0; i < index.link_count(); ++i) {
      const uint64_t parent = index.link(i).parent;
      if (parent < count) ++first[parent + 1];
    }
    for (uint64_t f = 0; f < count; ++f) first[f + 1] += first[f];
    std::vector<uint32_t> next(first.begin(), first.end() - 1);
    for (uint64_t i = 0; i < index.link_count(); ++i) {
      const uint64_t parent = index.link(i).parent;
      if (parent < count) links[next[parent]++] = static_cast<uint32_t>(i);
    }
    links.resize(first[count]);
  }
};

class Writer {
 public:
  Writer(const VolumeIndex& index, const NcduExportSettings& settings, OutputStream& out)
      : index_(index),
        settings_(settings),
        out_(out),
        children_(index),
        visited_(index.size(), false) {
    buffer_.reserve(kFlushBytes + 4096);
  }

  Status run() {
    buffer_ += "[1,2,{\"progname\":\"quillmoss\",\"progver\":";
    append_json_string(buffer_, settings_.program_version);
    buffer_ += ",\"timestamp\":";
    append_number(settings_.timestamp);
    if (settings_.serial_number) {
      buffer_ += ",\"serial\":\"";
      buffer_ += format_serial_number(*settings_.serial_number);
      buffer_ += '"';
    }
    buffer_ += "},\n[";
    visited_[kRootRecord] = true;
    append_info(settings_.root_prefix, kRootRecord, false);
    path_ = settings_.root_prefix;
    descend(kRootRecord, false);
    if (!status_) return status_;
    write_orphans();
    if (!status_) return status_;
    buffer_ += "]]\n";
    flush();
    return status_;
  }

 private:
  struct Frame {
    uint64_t folder;
    uint32_t next;  // position in children_.links
    size_t path_length;
  };

  // Whether the link's folder is one the export writes: a present folder
  // with a name of its own (or the root).
  bool parent_is_folder(const VolumeLink& link) const {
    if (link.parent >= index_.size()) return false;
    const VolumeEntry& parent = index_.entry(link.parent);
    return parent.present && parent.is_directory &&
           (parent.nlink > 0 || link.parent == kRootRecord);
  }

  void append_number(uint64_t value) {
    char digits[20];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
    (void)ec;  // 20 digits hold every 64-bit value
    buffer_.append(digits, end);
  }

  void append_info(std::string_view name, uint64_t record, bool notreg) {
    const VolumeEntry& entry = index_.entry(record);
    buffer_ += "{\"name\":";
    append_json_string(buffer_, name);
    if (entry.asize != 0) {
      buffer_ += ",\"asize\":";
      append_number(std::min(entry.asize, kLargestSize));
    }
    if (entry.dsize != 0) {
      buffer_ += ",\"dsize\":";
      append_number(std::min(entry.dsize, kLargestSize));
    }
    buffer_ += ",\"ino\":";
    append_number(record);
    buffer_ += ",\"seq\":";
    append_number(entry.sequence);
    if (!entry.is_directory && entry.nlink > 1) {
      buffer_ += ",\"hlnkc\":true,\"nlink\":";
      append_number(entry.nlink);
    }
    if (notreg) buffer_ += ",\"notreg\":true";
    if (entry.has_mtime) {
      buffer_ += ",\"mtime\":";
      append_number(unix_seconds_or_zero(entry.mtime));
    }
    buffer_ += '}';
  }

  void maybe_flush() {
    if (buffer_.size() >= kFlushBytes) flush();
  }

  void flush() {
    if (status_ && !buffer_.empty()) status_ = out_.write(buffer_);
    buffer_.clear();
  }

  // Writes the link's entry after a separator; returns true when it is a
  // folder whose children are to follow (its array is then left open).
  bool open_entry(const VolumeLink& link) {
    const uint64_t record = link.record;
    const VolumeEntry& entry = index_.entry(record);
    if (entry.is_directory && visited_[record]) return false;  // written once
    const std::string_view name = shown_name(link);
    const bool check_excludes = !settings_.excludes.empty();
    if (check_excludes) {
      if (path_.empty() || path_.back() != '\\') path_ += '\\';
      path_ += name;
    }
    buffer_ += ",\n";
    if (entry.is_directory) visited_[record] = true;
    if (check_excludes && is_excluded(path_, settings_.excludes)) {
      buffer_ += "{\"name\":";
      append_json_string(buffer_, name);
      buffer_ += ",\"excluded\":\"pattern\"}";
      if (entry.is_directory) pass_over(record);
      return false;
    }
    if (entry.is_reparse) {
      append_info(name, record, true);
      if (entry.is_directory) pass_over(record);
      return false;
    }
    if (!entry.is_directory) {
      append_info(name, record, false);
      return false;
    }
    buffer_ += '[';
    append_info(name, record, false);
    return true;
  }

  // The link's name, or for an empty one (a damaged record) a placeholder
  // no name of the volume holds: "<unnamed:RECORD>", with ':' appended while
  // some name of the volume matches it.
  std::string_view shown_name(const VolumeLink& link) {
    const std::string_view name = index_.name(link);
    if (!name.empty()) return name;
    if (!unnamed_clashes_) unnamed_clashes_ = names_like_placeholders();
    placeholder_.assign(kUnnamedPrefix);
    placeholder_ += std::to_string(link.record);
    placeholder_ += '>';
    while (std::binary_search(unnamed_clashes_->begin(), unnamed_clashes_->end(), placeholder_)) {
      placeholder_ += ':';
    }
    return placeholder_;
  }

  // The names of the volume that begin as a placeholder does, sorted; read
  // once, at the first empty name.
  std::vector<std::string> names_like_placeholders() const {
    std::vector<std::string> found;
    for (uint64_t i = 0; i < index_.link_count(); ++i) {
      const std::string_view name = index_.name(index_.link(i));
      if (name.starts_with(kUnnamedPrefix)) found.emplace_back(name);
    }
    std::sort(found.begin(), found.end());
    return found;
  }

  // Marks the folders below `folder` as written without writing them: what
  // lies below an excluded folder or a reparse point is left out, not orphaned.
  void pass_over(uint64_t folder) {
    std::vector<uint64_t> pending = {folder};
    while (!pending.empty()) {
      const uint64_t f = pending.back();
      pending.pop_back();
      for (uint32_t i = children_.first[f]; i < children_.first[f + 1]; ++i) {
        const uint64_t child = index_.link(children_.links[i]).record;
        if (index_.entry(child).is_directory && !visited_[child]) {
          visited_[child] = true;
          pending.push_back(child);
        }
      }
    }
  }

  // Writes the children of `folder`, whose array is open, and everything
  // below them, then closes the array.
  void descend(uint64_t folder, bool close) {
    std::vector<Frame> stack;
    stack.push_back({folder, children_.first[folder], path_.size()});
    while (!stack.empty() && status_) {
      Frame& top = stack.back();
      if (top.next == children_.first[top.folder + 1]) {
        if (stack.size() > 1 || close) buffer_ += ']';
        stack.pop_back();
        continue;
      }
      const VolumeLink& link = index_.link(children_.links[top.next++]);
      path_.resize(top.path_length);
      const size_t path_length = path_.size();
      const bool opened = open_entry(link);
      if (opened) stack.push_back({link.record, children_.first[link.record], path_.size()});
      else path_.resize(path_length);
      maybe_flush();
    }
  }

  void open_orphan_folder() {
    if (orphans_open_) return;
    orphans_open_ = true;
    // A name no folder of the root holds.
    std::string name(kOrphanFolderName);
    for (bool clash = true; clash;) {
      clash = false;
      for (uint32_t i = children_.first[kRootRecord]; i < children_.first[kRootRecord + 1]; ++i) {
        if (index_.name(index_.link(children_.links[i])) == name) {
          name += ':';
          clash = true;
          break;
        }
      }
    }
    buffer_ += ",\n[{\"name\":";
    append_json_string(buffer_, name);
    buffer_ += '}';
    orphan_path_ = settings_.root_prefix + name;
  }

  void write_orphan(const VolumeLink& link) {
    open_orphan_folder();
    path_ = orphan_path_;
    if (open_entry(link)) descend(link.record, true);
  }

  // First the records none of whose links has a folder for a parent (a
  // folder that is gone, is no folder or has no name), by their first link;
  // then, as long as some folder was not reached, the first link of it (a
  // folder in a cycle, or below one).
  void write_orphans() {
    std::vector<bool> has_folder(index_.size(), false);
    for (uint64_t i = 0; i < index_.link_count(); ++i) {
      const VolumeLink& link = index_.link(i);
      if (parent_is_folder(link)) has_folder[link.record] = true;
    }
    std::vector<bool> written(index_.size(), false);
    for (uint64_t i = 0; i < index_.link_count() && status_; ++i) {
      const VolumeLink& link = index_.link(i);
      if (has_folder[link.record] || written[link.record]) continue;
      written[link.record] = true;
      write_orphan(link);
      maybe_flush();
    }
    for (uint64_t i = 0; i < index_.link_count() && status_; ++i) {
      const VolumeLink& link = index_.link(i);
      if (!index_.entry(link.record).is_directory || visited_[link.record]) continue;
      write_orphan(link);
      maybe_flush();
    }
    if (orphans_open_) buffer_ += ']';
  }

  const VolumeIndex& index_;
  const NcduExportSettings& settings_;
  OutputStream& out_;
  ChildIndex children_;
  std::vector<bool> visited_;  // folders written
  std::string buffer_;
  std::string path_;  // of the entry being written, when there are exclusions
  std::string orphan_path_;
  bool orphans_open_ = false;
  std::string placeholder_;  // the name shown_name made last
  std::optional<std::vector<std::string>> unnamed_clashes_;
  Status status_;
};

}  // namespace

std::string format_serial_number(uint64_t serial) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text(16, '0');
  for (size_t i = 16; i-- > 0; serial >>= 4) text[i] = kDigits[serial & 15];
  return text;
}

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  size_t plain = 0;  // bytes at the start of `text` that need no escaping
  while (plain < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[plain]);
    if (c < 0x20 || c == '"' || c == '\\' || c >= 0x7F) break;
    ++plain;
  }
  out.append(text.data(), plain);
  // DEL and NUL are ASCII, never part of a UTF-8 sequence: the text between
  // them is escaped as the report escapes it.
  while (plain < text.size()) {
    const size_t stop = text.find_first_of(std::string_view("\x7F\0", 2), plain);
    const size_t end = stop == std::string_view::npos ? text.size() : stop;
    append_escaped_json(out, text.substr(plain, end - plain));
    if (end == text.size()) break;
    out += text[end] == '\x7F' ? std::string_view("\\u007f") : kReplacementCharacter;
    plain = end + 1;
  }
  out += '"';
}

Status write_ncdu_export(const VolumeIndex& index, const NcduExportSettings& settings,
                         OutputStream& out) {
  if (index.size() <= kRootRecord) return {};
  return guard_allocation("out of memory writing the export", [&]() -> Status {
    Writer writer(index, settings, out);
    return writer.run();
  });
}

}  // namespace qm
