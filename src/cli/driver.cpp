#include "cli/driver.h"

#include <ctime>
#include <iterator>
#include <utility>

#include "report/json_report.h"
#include "report/ncdu_export.h"
#include "report/text_report.h"
#include "select/ranking.h"

namespace qm {

namespace {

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

int export_volume(const ScanOptions& options, const IndexFunction& index, OutputStream& out,
                  OutputStream& err, ProgressLine* progress) {
  const std::string& root = options.roots.front();
  if (!verify_before_scan(root, options, err)) return 1;
  Result<IndexedVolume> volume = index ? index(root, options) : index_root(root, options);
  if (progress) progress->clear();
  if (!volume) {
    (void)err.write(error_text(volume.error()) + "\n");
    return 1;
  }
  NcduExportSettings settings;
  settings.root_prefix = volume->root_prefix;
  settings.excludes = options.excludes;
  settings.program_version = std::string(kVersion);
  const std::time_t now = std::time(nullptr);
  settings.timestamp = now > 0 ? static_cast<uint64_t>(now) : 0;
  Status written = write_ncdu_export(volume->index, settings, out);
  if (!written && written.error().kind == ErrorKind::OutOfMemory) {
    (void)err.write(error_text(written.error()) + "\n");
    return 1;
  }
  if (!written) {
    (void)err.write("failed printing to stdout: " + error_text(written.error()) + "\n");
    return 101;
  }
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
    (void)err.write(std::string(kUsage) + "\n");
    return 0;
  }
  if (parsed->show_version) {
    (void)out.write("quillmoss " + std::string(kVersion) + "\n");
    return 0;
  }
  const ScanOptions& options = parsed->options;
  if (options.format == OutputFormat::kNcdu) {
    return export_volume(options, index, out, err, progress);
  }

  std::vector<LargeFile> merged;
  for (const std::string& root : options.roots) {
    if (!verify_before_scan(root, options, err)) return 1;
    Result<std::vector<LargeFile>> found = scan(root, options);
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

  Status written = options.format == OutputFormat::kText ? write_text_report(merged, out)
                                                         : write_report(merged, out);
  if (!written) {
    (void)err.write("failed printing to stdout: " + error_text(written.error()) + "\n");
    return 101;
  }
  return 0;
}

}  // namespace qm
