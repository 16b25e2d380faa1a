#include "cli/driver.h"

#include <ctime>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/file_time.h"
#include "cli/help_text.h"
#include "cli/scan_root.h"
#include "ntfs/drive_root.h"
#include "platform/output_file.h"
#include "report/html_report.h"
#include "report/change_report.h"
#include "report/export_source.h"
#include "report/json_report.h"
#include "report/ncdu_export.h"
#include "report/row_report.h"
#include "report/text_report.h"
#include "select/detailed_selection.h"
#include "select/export_listing.h"
#include "select/volume_compare.h"
#include "select/ranking.h"
#include "select/type_totals.h"

namespace qm {

namespace {

constexpr uint64_t kSecondsPerDay = 86400;

// Where the output goes and what a failed write there is called.
struct Destination {
  // Held by reference, so the stream must outlive this object.
  OutputStream& stream;
  std::string name;  // "stdout", or the --output path
};

// The result of writing the message is dropped because there is no further place to report to; 101
// is returned either way.
int write_failure(OutputStream& err, const Destination& to, const Error& error) {
  (void)err.write("failed printing to " + to.name + ": " + error_text(error) + "\n");
  return 101;
}

// The results of the roots, each taken once, in the order given. Roots on
// devices of their own (and no --verify-image, which prints before each
// scan) are all read at once from the start, the first alone showing its
// progress; otherwise each is read when it is taken, one after another. What
// is printed is decided in the order given either way: a later root's read
// that fails, or is still running, says nothing until its turn.
template <typename T>
class RootReads {
 public:
  using Read = std::function<Result<T>(const std::string& root, const ScanOptions& options)>;

  RootReads(const ScanOptions& options, Read read) : options_(options), read_(std::move(read)) {
    if (options.roots.size() < 2 || options.verify_image || !roots_on_distinct_devices(options)) {
      return;
    }
    copies_.assign(options.roots.size(), options);
    for (size_t i = 0; i < copies_.size(); ++i) {
      copies_[i].show_progress = options.show_progress && i == 0;
      pending_.push_back(std::async(std::launch::async, [this, i] {
        return read_(options_.roots[i], copies_[i]);
      }));
    }
  }

  Result<T> take(size_t i) {
    return pending_.empty() ? read_(options_.roots[i], options_) : pending_[i].get();
  }

 private:
  const ScanOptions& options_;
  Read read_;
  std::vector<ScanOptions> copies_;
  // Destroyed first: waits for every read still running.
  std::vector<std::future<Result<T>>> pending_;
};

// --verify-image: the root's image is checked before it is scanned; the
// outcome goes to standard error. False when the check failed (its message
// is written).
bool verify_before_scan(const std::string& root, const ScanOptions& options,
                        OutputStream& err) {
  if (!options.verify_image) return true;
  Result<std::string> verified = verify_root(root, options);
  (void)err.write((verified ? *verified : error_text(verified.error())) + "\n");
  return verified.has_value();
}

// The index of the run's one root, after the check of its image; nothing
// when either failed (its message is written).
std::optional<IndexedVolume> index_the_root(const ScanOptions& options, const IndexFunction& index,
                                            OutputStream& err, ProgressLine* progress) {
  const std::string& root = options.roots.front();
  if (!verify_before_scan(root, options, err)) return std::nullopt;
  Result<IndexedVolume> volume = index ? index(root, options) : index_root(root, options);
  if (progress) progress->clear();
  if (!volume) {
    (void)err.write(error_text(volume.error()) + "\n");
    return std::nullopt;
  }
  return std::move(*volume);
}

int export_volume(const ScanOptions& options, const IndexFunction& index, const Destination& to,
                  OutputStream& err, ProgressLine* progress, uint64_t now) {
  std::optional<IndexedVolume> volume = index_the_root(options, index, err, progress);
  if (!volume) return 1;
  NcduExportSettings settings;
  settings.root_prefix = volume->root_prefix;
  settings.excludes = options.excludes;
  settings.program_version = std::string(kVersion);
  settings.timestamp = now;
  if (volume->serial_number != 0) settings.serial_number = volume->serial_number;
  Status written = write_ncdu_export(volume->index, settings, to.stream);
  if (!written && written.error().kind == ErrorKind::OutOfMemory) {
    (void)err.write(error_text(written.error()) + "\n");
    return 1;
  }
  if (!written) return write_failure(err, to, written.error());
  return 0;
}

// The root prefixes of the roots, as the empty-result line names them.
std::string root_names(const ScanOptions& options) {
  std::string names;
  for (const std::string& root : options.roots) {
    Result<DriveRoot> drive = resolve_root(root);
    // A root that does not resolve is named as it was typed, so the line can still be written.
    const std::string name = drive ? drive->root_prefix : root;
    if (!names.empty()) names += ", ";
    names += name;
  }
  return names;
}

// For a person at a terminal: an empty result says what was asked for.
void tell_empty(const ScanOptions& options, OutputStream& err) {
  const bool filtered =
      options.older_than_days || options.newer_than_days || !options.extensions.empty();
  // With --folders and --on-disk the pieces read "no folders taking SIZE or more on disk on
  // ROOTS".
  std::string line = "no ";
  if (filtered) line += "matching ";
  line += options.folders ? "folders " : "files ";
  line += options.on_disk ? "taking " : "of ";
  line += format_binary_size(options.min_bytes) + " or more ";
  if (options.on_disk) line += "on disk ";
  line += "on " + root_names(options) + " (lower it with --min-bytes)\n";
  (void)err.write(line);
}

RowFormat row_format(const ScanOptions& options) {
  return options.format == OutputFormat::kCsv    ? RowFormat::kCsv
         : options.format == OutputFormat::kText ? RowFormat::kText
                                                 : RowFormat::kJsonLines;
}

DetailedSettings detailed_settings(const ScanOptions& options, uint64_t now) {
  DetailedSettings settings;
  settings.min_bytes = options.min_bytes;
  settings.limit = options.limit;
  settings.skip_optional = options.skip_optional;
  settings.excludes = options.excludes;
  settings.folders = options.folders;
  settings.depth = options.depth;
  settings.on_disk = options.on_disk;
  settings.extensions = options.extensions;
  // Whole days before the start of the run, in seconds since 1601, where
  // the volume's times begin; a bound before 1601 is 1601.
  const uint64_t now_since_1601 = seconds_of_unix(now);
  auto days_before = [now_since_1601](uint64_t days) {
    if (days > now_since_1601 / kSecondsPerDay) return uint64_t{0};
    return now_since_1601 - days * kSecondsPerDay;
  };
  if (options.older_than_days) settings.modified_at_most = days_before(*options.older_than_days);
  if (options.newer_than_days) settings.modified_at_least = days_before(*options.newer_than_days);
  return settings;
}

// The detailed report: every root indexed in turn and its rows selected,
// then merged, ranked, cut and written as the report is.
int detailed_report(const ScanOptions& options, const IndexFunction& index, const Destination& to,
                    OutputStream& err, ProgressLine* progress, uint64_t now) {
  const DetailedSettings settings = detailed_settings(options, now);
  std::vector<ReportRow> merged;
  RootReads<std::vector<ReportRow>> reads(
      options,
      [&](const std::string& root, const ScanOptions& root_options)
          -> Result<std::vector<ReportRow>> {
        // Files come from the report's scan; folder totals need every
        // record's sizes and names, from the index.
        if (table_serves(settings)) return scan_root_rows(root, root_options, settings, progress);
        Result<IndexedVolume> volume =
            index ? index(root, root_options) : index_root(root, root_options);
        if (!volume) return std::unexpected(volume.error());
        DetailedSettings own = settings;
        own.root_prefix = volume->root_prefix;
        return select_detailed(volume->index, own);
      });
  for (size_t i = 0; i < options.roots.size(); ++i) {
    if (!verify_before_scan(options.roots[i], options, err)) return 1;
    Result<std::vector<ReportRow>> rows = reads.take(i);
    if (progress) progress->clear();
    if (!rows) {
      (void)err.write(error_text(rows.error()) + "\n");
      return 1;
    }
    merged.insert(merged.end(), std::make_move_iterator(rows->begin()),
                  std::make_move_iterator(rows->end()));
  }
  sort_rows_by_rank(merged);
  if (options.limit > 0 && merged.size() > options.limit) {
    merged.resize(static_cast<size_t>(options.limit));
  }

  RowColumns columns;
  columns.folders = options.folders;
  columns.on_disk = options.on_disk;
  columns.modified = options.older_than_days || options.newer_than_days;
  const RowFormat format = row_format(options);
  // The CSV file always gets its own columns.
  if (format == RowFormat::kCsv) columns.on_disk = columns.modified = true;
  Status written = write_rows(merged, columns, format, to.stream);
  if (!written) return write_failure(err, to, written.error());
  if (merged.empty() && progress) tell_empty(options, err);
  return 0;
}

// --types 1: every root indexed in turn, its files grouped by extension as
// the root's folder total counts them, the groups of all roots added up,
// then ranked, thresholded and cut.
int types_report(const ScanOptions& options, const IndexFunction& index, const Destination& to,
                 OutputStream& err, ProgressLine* progress, uint64_t now) {
  DetailedSettings settings = detailed_settings(options, now);
  std::vector<TypeTotal> merged;
  for (const std::string& root : options.roots) {
    if (!verify_before_scan(root, options, err)) return 1;
    Result<std::vector<TypeTotal>> types = [&]() -> Result<std::vector<TypeTotal>> {
      Result<IndexedVolume> volume = index ? index(root, options) : index_root(root, options);
      if (!volume) return std::unexpected(volume.error());
      settings.root_prefix = volume->root_prefix;
      return select_types(volume->index, settings);
    }();
    if (progress) progress->clear();
    if (!types) {
      (void)err.write(error_text(types.error()) + "\n");
      return 1;
    }
    merge_types(merged, *types);
  }
  rank_types(merged, options.on_disk, options.min_bytes, options.limit);
  Status written = write_type_rows(merged, options.on_disk, row_format(options), to.stream);
  if (!written) return write_failure(err, to, written.error());
  return 0;
}

// --format html: the one root indexed as for the export and written as the
// page, narrowed as --folders is.
int html_report(const ScanOptions& options, const IndexFunction& index, const Destination& to,
                OutputStream& err, ProgressLine* progress, uint64_t now) {
  std::optional<IndexedVolume> volume = index_the_root(options, index, err, progress);
  if (!volume) return 1;
  HtmlReportSettings settings;
  settings.filter = detailed_settings(options, now);
  settings.filter.root_prefix = volume->root_prefix;
  settings.program_version = std::string(kVersion);
  settings.scanned = now;
  settings.volume_bytes = volume->space.volume_bytes;
  settings.free_bytes = volume->space.free_bytes;
  Status written = write_html_report(volume->index, settings, to.stream);
  if (!written && written.error().kind == ErrorKind::OutOfMemory) {
    (void)err.write(error_text(written.error()) + "\n");
    return 1;
  }
  if (!written) return write_failure(err, to, written.error());
  return 0;
}

// --compare: the earlier export is read whole (and judged) before the root
// is scanned; then the volume's index is compared with it.
int compare_volume(const ScanOptions& options, const IndexFunction& index, const Destination& to,
                   OutputStream& err, ProgressLine* progress, uint64_t now) {
  const std::string& root = options.roots.front();
  const std::string& path = options.compare_path;
  DetailedSettings settings = detailed_settings(options, now);
  Result<DriveRoot> drive = resolve_root(root);
  if (!drive) {
    (void)err.write(error_text(drive.error()) + "\n");
    return 1;
  }
  settings.root_prefix = drive->root_prefix;
  Result<std::unique_ptr<ByteSource>> source = open_export_source(path);
  if (!source) {
    (void)err.write("cannot open " + path + ": " + error_text(source.error()) + "\n");
    return 1;
  }
  Result<ExportListing> old = read_listing(**source, settings);
  source->reset();
  if (!old) {
    (void)err.write("cannot read the export " + path + ": " + error_text(old.error()) + "\n");
    return 1;
  }
  std::optional<IndexedVolume> volume = index_the_root(options, index, err, progress);
  if (!volume) return 1;
  settings.root_prefix = volume->root_prefix;
  bool by_identity = old->has_identities();
  const std::optional<uint64_t> serial = old->header().serial_number;
  if (serial && *serial != volume->serial_number) {
    (void)err.write("warning: " + path + " is an export of another volume (serial " +
                    format_serial_number(*serial) + ", this one " +
                    format_serial_number(volume->serial_number) +
                    "): comparing by path\n");
    by_identity = false;
  }
  Result<Comparison> compared = compare_with_export(volume->index, *old, settings, by_identity);
  if (!compared) {
    (void)err.write(error_text(compared.error()) + "\n");
    return 1;
  }
  Status written = write_changes(*compared, volume->root_prefix, options.folders,
                                 row_format(options), to.stream);
  if (!written) return write_failure(err, to, written.error());
  return 0;
}

int report(const ScanOptions& options, const ScanFunction& scan, const Destination& to,
           OutputStream& err, ProgressLine* progress) {
  std::vector<LargeFile> merged;
  RootReads<std::vector<LargeFile>> reads(options, scan);
  for (size_t i = 0; i < options.roots.size(); ++i) {
    if (!verify_before_scan(options.roots[i], options, err)) return 1;
    Result<std::vector<LargeFile>> found = reads.take(i);
    if (progress) progress->clear();
    if (!found) {
      (void)err.write(error_text(found.error()) + "\n");
      return 1;
    }
    if (merged.empty()) {
      merged = std::move(*found);
    } else {
      merged.insert(merged.end(), std::make_move_iterator(found->begin()),
                    std::make_move_iterator(found->end()));
    }
  }

  sort_by_rank(merged);
  if (options.limit > 0 && merged.size() > options.limit) {
    merged.resize(static_cast<size_t>(options.limit));
  }

  Status written = options.format == OutputFormat::kText ? write_text_report(merged, to.stream)
                                                         : write_report(merged, to.stream);
  if (!written) return write_failure(err, to, written.error());
  if (merged.empty() && progress) tell_empty(options, err);
  return 0;
}

}  // namespace

int run(const std::vector<std::string>& args, const ScanFunction& scan, OutputStream& out,
        OutputStream& err, ProgressLine* progress, const IndexFunction& index) {
  Result<ParsedCommand> parsed = parse_options(args);
  if (!parsed) {
    (void)err.write(error_text(parsed.error()) + "\n");
    return 1;
  }
  if (parsed->show_help) {
    // The usage line stays where it always was; the full help goes where a
    // pager reads it.
    (void)err.write(std::string(kUsage) + "\n");
    (void)out.write(help_text(help_for_this_program()));
    return 0;
  }
  if (parsed->show_version) {
    (void)out.write("quillmoss " + std::string(kVersion) + "\n");
    return 0;
  }
  const ScanOptions& options = parsed->options;
  const std::time_t started = std::time(nullptr);
  const uint64_t now = started > 0 ? static_cast<uint64_t>(started) : 0;

  // The output file is made before anything is scanned, and takes the place
  // of the old one only once the whole output is in it. It may be none of
  // the devices and images the run reads: those named here are compared
  // first, the files they lead to as the scans open them.
  std::unique_ptr<OutputFile> file;
  if (!options.output_path.empty()) {
    if (Status apart = check_output_apart(options); !apart) {
      (void)err.write(error_text(apart.error()) + "\n");
      return 1;
    }
    Result<std::unique_ptr<OutputFile>> created = OutputFile::create(options.output_path);
    if (!created) {
      (void)err.write("cannot create " + options.output_path + ": " +
                      error_text(created.error()) + "\n");
      return 1;
    }
    file = std::move(*created);
  }
  const Destination to{file ? static_cast<OutputStream&>(*file) : out,
                       file ? options.output_path : std::string("stdout")};

  int status = 0;
  if (!options.compare_path.empty()) {
    status = compare_volume(options, index, to, err, progress, now);
  } else if (options.format == OutputFormat::kNcdu) {
    status = export_volume(options, index, to, err, progress, now);
  } else if (options.format == OutputFormat::kHtml) {
    status = html_report(options, index, to, err, progress, now);
  } else if (options.types) {
    status = types_report(options, index, to, err, progress, now);
  } else if (wants_detailed_report(options)) {
    status = detailed_report(options, index, to, err, progress, now);
  } else {
    status = report(options, scan, to, err, progress);
  }
  if (status == 0 && file) {
    if (Status committed = file->commit(); !committed) {
      return write_failure(err, to, committed.error());
    }
  }
  return status;
}

}  // namespace qm
