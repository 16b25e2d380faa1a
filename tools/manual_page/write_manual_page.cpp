// Writes the manual page (man/quillmoss.1) on standard output, from the same
// option table and help paragraphs as --help and from the drop rules' own
// tables, so that the page says what the program does. The build's
// ManualPage test compares man/quillmoss.1 with this program's output; after
// a change of options or rules:
//   build/tools/manual_page/write_manual_page > man/quillmoss.1
#include <cstdio>
#include <string>
#include <string_view>

#include "cli/help_text.h"
#include "cli/option_table.h"
#include "select/drop_rules.h"

namespace {

using qm::HelpFor;

// Text as roff shows it: backslashes and hyphens escaped, and a line that
// would begin with a control character made plain.
std::string roff(std::string_view text) {
  std::string out;
  for (char c : text) {
    // Each input character is looked at once, so the escapes added here are not escaped again:
    // `a\b-c` comes out as `a\eb\-c`.
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  // `\&` prints nothing and takes no width, yet it keeps roff from reading the line as a request:
  // `.sys` becomes `\&.sys`. The empty check must come first, as front() needs a character.
  if (!out.empty() && (out.front() == '.' || out.front() == '\'')) out.insert(0, "\\&");
  return out;
}

// Takes plain text and returns finished markup. Passing the result through roff() again would turn
// the backslash of `\fB` into `\e` and print the font change as text.
std::string bold(std::string_view text) { return "\\fB" + roff(text) + "\\fR"; }

// Joins the elements with single backslashes, none in front or behind: `A` and `B` give `A\B`. The
// result is still unescaped; bullets() passes it through roff().
std::string location_text(const qm::SystemLocation& location) {
  std::string path;
  for (size_t i = 0; i < location.size(); ++i) {
    if (i > 0) path += '\\';
    path += location.elements[i];
  }
  return path;
}

// A packed list of bullets, one an item.
template <class Items, class Text>
void bullets(std::string& out, const Items& items, Text text) {
  // `.PD 0` drops the space between paragraphs, and the bare `.PD` at the end restores the
  // default; without that, the sections after the list would be packed too.
  out += ".PD 0\n";
  for (const auto& entry : items) out += ".IP \\(bu 2\n" + roff(text(entry)) + "\n";
  out += ".PD\n";
}

// The marker goes out as it is, so callers hand over finished markup such as bold() returns, while
// text must be plain because it is escaped here. `.TP` takes the line after it as the tag, so the
// marker has to stay on one line.
void item(std::string& out, const std::string& marker, std::string_view text) {
  out += ".TP\n" + marker + "\n" + roff(text) + "\n";
}

std::string manual_page() {
  std::string out;
  // `.nh` turns off hyphenation, so roff adds no hyphens of its own inside words.
  out += ".TH QUILLMOSS 1 \"\" \"quillmoss\" \"User Commands\"\n.nh\n";
  out += ".SH NAME\nquillmoss \\- list the largest files of NTFS volumes\n";
  out += ".SH SYNOPSIS\n.B quillmoss\n[\\fIOPTION\\fR]... [\\fIROOT\\fR]...\n";
  out += ".br\n.B quillmoss.exe\n[\\fIOPTION\\fR]... [\\fIROOT\\fR]...\n";
  out += ".SH DESCRIPTION\n.B quillmoss\n" + roff(qm::kHelpSummary) + "\n";
  out += ".PP\n" + roff(qm::kHelpDevicesLinux) + "\n";
  out += ".PP\nOn Windows (\\fBquillmoss.exe\\fR) no \\-\\-device is needed. " +
         roff(qm::kHelpDevicesWindows) + "\n";

  out += ".SH OPTIONS\n";
  for (const qm::OptionInfo& option : qm::option_table()) {
    // The default is joined on before item() escapes the whole, so hyphens in it are escaped as
    // well. A default of `10` adds ` (default: 10)`.
    std::string meaning(option.meaning);
    if (!option.default_text.empty()) {
      meaning += " (default: " + std::string(option.default_text) + ")";
    }
    item(out, bold(qm::option_synopsis(option)), meaning);
  }
  out += ".PP\n" + roff(qm::kHelpValues) + "\n";

  out += ".SH DISKS AND IMAGES\n" + roff(qm::kHelpImages) + "\n";

  out += ".SH WHAT IS LEFT OUT\n";
  // The literals from here on are already roff source and bypass roff(), so a hyphen or backslash
  // in them is escaped by hand; only inserted values go through bold() or bullets().
  out += "Paths are compared without regard to ASCII case, from the root of the volume.\n";
  out += ".SS Always: the file system's own files\n";
  out += "NTFS metadata, \\fB$Extend\\fR and anything else whose first element below the "
         "root begins with " + bold(std::string(1, qm::METADATA_PREFIX)) +
         ", with everything beneath it.\n";
  out += ".SS Always: system locations, with everything beneath them\n";
  out += "The registry, scheduled tasks, usage and diagnostics data, WMI, recovery and "
         "restore data: the system's to manage, not the user's to delete.\n";
  bullets(out, qm::SYSTEM_LOCATIONS, location_text);
  out += ".SS Always: system files\n";
  out += "Paging, swap and hibernation files and the crash-dump log, in the root only, and "
         "every file with the extension " + bold(qm::SYSTEM_FILE_EXTENSION) +
         " anywhere: Windows manages them.\n";
  bullets(out, qm::ROOT_SYSTEM_FILES, [](std::string_view name) { return name; });
  out += ".SS With \\-\\-skip\\-optional: memory dumps and virtual-machine disk images\n";
  out += "Large, but often wanted: left out only on request. Files named " +
         bold(qm::MEMORY_DUMP_NAME) + " anywhere, and files with these extensions:\n";
  bullets(out, qm::VM_IMAGE_EXTENSIONS, [](std::string_view extension) { return extension; });
  out += ".SS Always: what is no file of its own\n";
  out += "Directories, reparse points (symbolic links, junctions, cloud placeholders, "
         "deduplicated and system-compressed files), files whose parent folder is gone, and a "
         "second file with the same path. The whole-volume export (\\-\\-format ncdu) shows "
         "them all.\n";

  out += ".SH EXAMPLES\n";
  // Linux examples come before Windows ones, each tagged with its own system's program name ahead
  // of the command.
  for (HelpFor system : {HelpFor::kLinux, HelpFor::kWindows}) {
    for (const qm::HelpExample& example : qm::help_examples(system)) {
      item(out, bold(std::string(qm::program_name(system)) + " " + std::string(example.command)),
           example.meaning);
    }
  }
  out += ".SH EXIT STATUS\n" + roff(qm::kHelpExitStatus) + "\n";
  out += ".SH SEE ALSO\n.BR ncdu (1),\n.BR gdu (1)\n";
  return out;
}

}  // namespace

int main() {
  const std::string page = manual_page();
  // With an element size of 1, fwrite returns a count of bytes, so a short write makes the exit
  // status 1.
  return std::fwrite(page.data(), 1, page.size(), stdout) == page.size() ? 0 : 1;
}
