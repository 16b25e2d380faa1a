/*
 * Builds one HTML page from a volume index by splicing a style, a JSON data block and a script
 * into a template. A PageWriter serves for one page: it collects the counted names and the type
 * totals, numbers the folders, then writes the tables. That order matters, because the tables
 * refer to folders and files by row number instead of repeating names. Output gathers in a buffer
 * that is handed to the stream whenever it has grown past 1 MiB, and the first write error is kept
 * and returned at the end.
 */
#include "report/html_report.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "base/allocation.h"
#include "ntfs/record.h"
#include "report/ncdu_export.h"
#include "select/folder_totals.h"
#include "select/index_paths.h"
#include "select/type_totals.h"

namespace qm {

namespace {

constexpr uint64_t kLargestNumber = uint64_t{1} << 53;
constexpr uint64_t kSmallFileShare = 20000;  // a file below total / this is folded
constexpr size_t kLargestFiles = 1000;
constexpr size_t kFlushBytes = size_t{1} << 20;
// Marks a slot without a page number, and in append_data a name without a row in the files table.
constexpr uint32_t kNoFolder = 0xFFFFFFFF;

constexpr std::string_view kStyleMarker = "/*QM_STYLE*/";
constexpr std::string_view kScriptMarker = "/*QM_SCRIPT*/";
constexpr std::string_view kDataMarker = "QM_DATA";

// A name the root counted, in the folder it lies in.
struct CountedName {
  uint32_t link;
  uint32_t folder;  // slot in FolderTotals
  // Set on the name through which a file enters the type totals and the largest list, so that
  // further names of the file don't add it again.
  bool new_in_root;
};

struct SmallFiles {
  uint64_t count = 0;
  uint64_t size = 0;
  uint64_t on_disk = 0;
};

class PageWriter {
 public:
  PageWriter(const VolumeIndex& index, const HtmlReportSettings& settings, OutputStream& out)
      : index_(index), settings_(settings), out_(out), paths_(index),
        totals_(index, paths_, settings.filter) {}

  Status run() {
    totals_.add_files([&](uint32_t link, uint32_t folder, bool new_in_root) {
      names_.push_back({link, folder, new_in_root});
      if (new_in_root) {
        const VolumeEntry& entry = index_.entry(index_.link(link).record);
        tally_.add(preferred_extension(index_, paths_, link), entry.asize, entry.dsize);
      }
    });
    number_folders();

    // The markers are looked up in the bare template before anything is inserted, so marker text
    // inside the style, the script or a file's name is never taken for one. The pieces go out in
    // the order style, data, script.
    const std::string_view page = kHtmlPageTemplate;
    const size_t style = page.find(kStyleMarker);
    const size_t script = page.find(kScriptMarker);
    const size_t data = page.find(kDataMarker);
    // The template is ours: its markers are there, in this order.
    buffer_.append(page.substr(0, style));
    buffer_.append(kHtmlPageStyle);
    buffer_.append(page.substr(style + kStyleMarker.size(), data - style - kStyleMarker.size()));
    append_data();
    buffer_.append(page.substr(data + kDataMarker.size(), script - data - kDataMarker.size()));
    buffer_.append(kHtmlPageScript);
    buffer_.append(page.substr(script + kScriptMarker.size()));
    flush();
    return status_;
  }

 private:
  uint64_t rank(const VolumeEntry& entry) const {
    return settings_.filter.on_disk ? entry.dsize : entry.asize;
  }

  // Page numbers for the folders the root counts: the root first, then the
  // rest in record order.
  void number_folders() {
    const auto& folders = totals_.folders();
    page_number_.assign(folders.size(), kNoFolder);
    const uint32_t root = totals_.slot_of(kRootRecord);
    // Without a counted root order_ stays empty: the folders table has no rows and append_data
    // takes the total as 0.
    if (root == FolderTotals::kNoSlot || !folders[root].counted()) return;
    page_number_[root] = 0;
    order_.push_back(root);
    // With four slots, the root in slot 2 and slot 1 not counted, order_ becomes 2, 0, 3 and
    // page_number_ becomes 1, kNoFolder, 0, 2. Each undoes the other.
    for (uint32_t f = 0; f < folders.size(); ++f) {
      if (f == root || !folders[f].counted()) continue;
      page_number_[f] = static_cast<uint32_t>(order_.size());
      order_.push_back(f);
    }
  }

  void number(uint64_t value) {
    char digits[20];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, std::min(value, kLargestNumber));
    (void)ec;  // 20 digits hold every 64-bit value
    buffer_.append(digits, end);
  }

  void text(std::string_view value) { append_page_json_string(buffer_, value); }

  // A link's name, or for an empty one (a damaged record) "<unnamed:RECORD>",
  // as the export shows it.
  void name_of(const VolumeLink& link) {
    const std::string_view name = index_.name(link);
    if (!name.empty()) return text(name);
    std::string placeholder = "<unnamed:";
    placeholder += std::to_string(static_cast<uint64_t>(link.record));
    placeholder += '>';
    text(placeholder);
  }

  void maybe_flush() {
    if (buffer_.size() >= kFlushBytes) flush();
  }

  // The buffer is emptied even after a failed write, so the rest of the page is still built but
  // dropped, and memory stays bounded. status_ keeps the first error because nothing is written
  // after it.
  void flush() {
    if (status_ && !buffer_.empty()) status_ = out_.write(buffer_);
    buffer_.clear();
  }

  void append_data() {
    const auto& folders = totals_.folders();
    const uint64_t root_total =
        order_.empty() ? 0
                       : (settings_.filter.on_disk ? folders[order_[0]].on_disk
                                                   : folders[order_[0]].size);
    // A total of 1,000,000,000 gives 50,000. A total under 20,000 would give 0, and nothing ranks
    // below that; the minimum of 1 still folds the empty files.
    const uint64_t threshold = std::max<uint64_t>(1, root_total / kSmallFileShare);

    buffer_ += "{\"root\":";
    text(settings_.filter.root_prefix);
    buffer_ += ",\"version\":";
    text(settings_.program_version);
    buffer_ += ",\"scanned\":";
    number(settings_.scanned);
    buffer_ += ",\"volume\":";
    number(settings_.volume_bytes);
    buffer_ += ",\"free\":";
    if (settings_.free_bytes) number(*settings_.free_bytes);
    else buffer_ += "null";
    buffer_ += ",\"on_disk\":";
    buffer_ += settings_.filter.on_disk ? "true" : "false";

    // [name, parent, size, on disk, files, mtime (seconds since 1601) or -1]
    buffer_ += ",\n\"folders\":[";
    // Rows follow order_, so a row's position is its page number. Only the root is sure to come
    // first: a parent can stand after its child.
    for (size_t i = 0; i < order_.size(); ++i) {
      const FolderTotal& folder = folders[order_[i]];
      const VolumeEntry& entry = index_.entry(folder.record);
      if (i > 0) buffer_ += ",\n";
      buffer_ += '[';
      if (i == 0) {
        text(settings_.filter.root_prefix);
        buffer_ += ",-1";
      } else {
        name_of(index_.link(paths_.preferred_link(folder.record)));
        buffer_ += ',';
        number(page_number_[totals_.parent_slot(folder.record)]);
      }
      buffer_ += ',';
      number(folder.size);
      buffer_ += ',';
      number(folder.on_disk);
      buffer_ += ',';
      number(folder.files);
      buffer_ += ',';
      // number() takes unsigned values only, so the -1 for a missing time is written as text.
      if (entry.has_mtime) number(entry.mtime);
      else buffer_ += "-1";
      buffer_ += ']';
      maybe_flush();
    }

    // The largest files, each by the name the root counted it by.
    std::vector<uint32_t> counted;
    // Holds positions in names_, not link numbers; in_largest and file_number are indexed the same
    // way.
    for (uint32_t i = 0; i < names_.size(); ++i) {
      if (names_[i].new_in_root) counted.push_back(i);
    }
    auto larger = [&](uint32_t a, uint32_t b) {
      const uint64_t ra = rank(index_.entry(index_.link(names_[a].link).record));
      const uint64_t rb = rank(index_.entry(index_.link(names_[b].link).record));
      // Equal sizes fall back to the link number, since partial_sort is not stable and the order
      // would otherwise be unspecified.
      return ra != rb ? ra > rb : names_[a].link < names_[b].link;
    };
    const size_t largest = std::min(counted.size(), kLargestFiles);
    std::partial_sort(counted.begin(), counted.begin() + static_cast<std::ptrdiff_t>(largest),
                      counted.end(), larger);
    counted.resize(largest);
    std::vector<bool> in_largest(names_.size(), false);
    for (uint32_t i : counted) in_largest[i] = true;

    // [name, folder, size, on disk, mtime (seconds since 1601) or -1]; the
    // rest folded per folder.
    std::vector<SmallFiles> small(folders.size());
    std::vector<uint32_t> file_number(names_.size(), kNoFolder);
    uint32_t files = 0;
    buffer_ += "],\n\"files\":[";
    for (uint32_t i = 0; i < names_.size(); ++i) {
      const CountedName& name = names_[i];
      const VolumeLink& link = index_.link(name.link);
      const VolumeEntry& entry = index_.entry(link.record);
      // With a threshold of 50,000, a 30,000-byte file gets a row of its own only if it is among
      // the largest; otherwise it is folded. Names without new_in_root are never in that list, so
      // the threshold alone decides for them.
      if (!in_largest[i] && rank(entry) < threshold) {
        SmallFiles& folded = small[name.folder];
        ++folded.count;
        // Clamped before adding, so one damaged size can't wrap the sum: 2,047 clamped sizes still
        // fit in 64 bits.
        folded.size += std::min(entry.asize, kLargestNumber);
        folded.on_disk += std::min(entry.dsize, kLargestNumber);
        continue;
      }
      if (files > 0) buffer_ += ",\n";
      file_number[i] = files++;
      buffer_ += '[';
      name_of(link);
      buffer_ += ',';
      number(page_number_[name.folder]);
      buffer_ += ',';
      number(entry.asize);
      buffer_ += ',';
      number(entry.dsize);
      buffer_ += ',';
      if (entry.has_mtime) number(entry.mtime);
      else buffer_ += "-1";
      buffer_ += ']';
      maybe_flush();
    }

    // [folder, files, size, on disk]
    buffer_ += "],\n\"small\":[";
    bool first = true;
    for (size_t i = 0; i < order_.size(); ++i) {
      const SmallFiles& folded = small[order_[i]];
      if (folded.count == 0) continue;
      if (!first) buffer_ += ",\n";
      first = false;
      buffer_ += '[';
      number(i);
      buffer_ += ',';
      number(folded.count);
      buffer_ += ',';
      number(folded.size);
      buffer_ += ',';
      number(folded.on_disk);
      buffer_ += ']';
      maybe_flush();
    }

    buffer_ += "],\n\"largest\":[";
    for (size_t i = 0; i < counted.size(); ++i) {
      if (i > 0) buffer_ += ',';
      // Refers to a row of the files table. There is always one, because a name in the largest
      // list is never folded.
      number(file_number[counted[i]]);
    }

    // [ext, size, on disk, files], largest first
    std::vector<TypeTotal> types = std::move(tally_).sorted();
    // tally_ has been moved from by now, so append_data can run only once per writer.
    rank_types(types, settings_.filter.on_disk, 0, 0);
    buffer_ += "],\n\"types\":[";
    for (size_t i = 0; i < types.size(); ++i) {
      if (i > 0) buffer_ += ",\n";
      buffer_ += '[';
      text(types[i].ext);
      buffer_ += ',';
      number(types[i].size);
      buffer_ += ',';
      number(types[i].on_disk);
      buffer_ += ',';
      number(types[i].files);
      buffer_ += ']';
      maybe_flush();
    }
    buffer_ += "]}";
  }

  const VolumeIndex& index_;
  const HtmlReportSettings& settings_;
  OutputStream& out_;
  // Must be declared before totals_, whose constructor is given it: members are initialized in the
  // order of declaration.
  IndexPaths paths_;
  FolderTotals totals_;
  TypeTally tally_;
  std::vector<CountedName> names_;
  std::vector<uint32_t> page_number_;  // by folder slot
  std::vector<uint32_t> order_;        // folder slots by page number
  std::string buffer_;
  Status status_;
};

}  // namespace

void append_page_json_string(std::string& out, std::string_view text) {
  std::string json;
  append_json_string(json, text);
  for (size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xE2' && i + 2 < json.size() && json[i + 1] == '\x80' &&
               (json[i + 2] == '\xA8' || json[i + 2] == '\xA9')) {
      out += json[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      // Skips the second and third byte of the sequence; the loop's own step passes the first.
      i += 2;
    } else {
      out += c;
    }
  }
}

Status write_html_report(const VolumeIndex& index, const HtmlReportSettings& settings,
                         OutputStream& out) {
  return guard_allocation("out of memory writing the report", [&]() -> Status {
    // Constructed inside the guard, so that allocations made while setting up the members are
    // covered too. Pieces already flushed stay in the stream when a later step fails.
    PageWriter writer(index, settings, out);
    return writer.run();
  });
}

}  // namespace qm
