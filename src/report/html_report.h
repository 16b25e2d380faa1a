// The whole volume of one root as one self-contained HTML page: the page's
// own markup, style and script (src/report/html, built into the program)
// with the volume's data in a <script type="application/json"> block.
//
// The data holds every folder the root's total counts (FolderTotals, under
// the settings' filter) with its name, parent, totals and time; the files
// that reach 1/20,000 of the root's total (the ranked size: on disk with
// `on_disk`) and the 1,000 largest files, each in the folder of the name it
// was counted by; for each folder the rest of its files as one count and
// total; and the types table (select/type_totals). Numbers are clamped to
// 2^53, which a script's numbers hold exactly. Names go into the data as
// JSON strings in which '<', '>', '&', U+2028 and U+2029 are escaped as well,
// so that no name can end the block or be read as markup; the page sets
// them only as text. An empty name (a damaged record's) is shown as
// "<unnamed:RECORD>".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "ntfs/volume_index.h"
#include "platform/console.h"
#include "select/detailed_selection.h"

namespace qm {

// The page's template and its style and script, built in from
// src/report/html.
extern const std::string_view kHtmlPageTemplate;
extern const std::string_view kHtmlPageStyle;
extern const std::string_view kHtmlPageScript;

struct HtmlReportSettings {
  DetailedSettings filter;  // root prefix, excludes, the narrowing options
  std::string program_version;
  uint64_t scanned = 0;     // Unix seconds
  uint64_t volume_bytes = 0;
  std::optional<uint64_t> free_bytes;  // from the cluster bitmap, when it was read
};

// Appends `text` as a JSON string safe inside a script element.
void append_page_json_string(std::string& out, std::string_view text);

// Writes the page; returns the first write error, or "out of memory writing
// the report" (kind OutOfMemory) when the system refuses memory.
Status write_html_report(const VolumeIndex& index, const HtmlReportSettings& settings,
                         OutputStream& out);

}  // namespace qm
