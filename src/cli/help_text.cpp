/*
 * Builds the full help as one string: summary, usage line, a paragraph on devices, the options,
 * fixed paragraphs, examples and exit status. help_text takes the options from option_table() and
 * the examples from help_examples, and sends the longer texts through wrap, which breaks them at
 * blanks. wrap appends to the string and trusts its caller to say how far the last line already
 * reaches, so the pieces have to be added in order. The result depends only on the chosen system
 * and constant data.
 */
#include "cli/help_text.h"

#include <array>

#include "cli/options.h"
#include "platform/device.h"

namespace qm {
namespace {

constexpr size_t kWidth = 79;       // the longest line
// A synopsis and the two blanks after it must fit before this column; it must stay below kWidth to
// leave room for the meaning.
constexpr size_t kOptionColumn = 26;  // where an option's meaning starts

constexpr std::array LINUX_EXAMPLES = {
    HelpExample{"--device C:=/dev/sdb2 C:", "the largest files of a partition (as root)"},
    HelpExample{"--device E:=disk.img --limit 20 --format text E:",
                "the 20 largest files of an image, as a table"},
    HelpExample{"--device E:=win11.vhdx --partition E:=3 E:", "partition 3 of a VHDX disk"},
    HelpExample{"--device C:=disk.img --folders yes --depth 2 --format text C:",
                "the largest folders, two levels deep"},
    HelpExample{"--device C:=disk.img --format ncdu --output c.json C:",
                "the whole volume for ncdu -f c.json or gdu -f c.json"},
    HelpExample{"--device C:=disk.img --format html --output c.html C:",
                "the whole volume as a page to open in a browser"},
    HelpExample{"--device C:=disk.img --types yes --limit 10 C:",
                "the ten kinds of file that take the most space"},
};

constexpr std::array WINDOWS_EXAMPLES = {
    HelpExample{"C:\\", "the largest files of drive C: (from an elevated prompt)"},
    HelpExample{"--min-bytes 1073741824 --limit 20 C:\\ D:\\",
                "the 20 largest files of 1 GiB or more on C: and D:"},
    HelpExample{"--device E:=\\\\.\\PhysicalDrive1 --partition E:=4 E:",
                "partition 4 of a disk without a drive letter"},
    HelpExample{"--folders yes --depth 2 --format text C:\\",
                "the largest folders, two levels deep"},
    HelpExample{"--format ncdu --output c.json C:\\",
                "the whole volume for ncdu -f c.json or gdu -f c.json"},
    HelpExample{"--format html --output c.html C:\\",
                "the whole volume as a page to open in a browser"},
    HelpExample{"--types yes --limit 10 C:\\",
                "the ten kinds of file that take the most space"},
};

// `text` broken into lines of at most kWidth, every line after the first
// starting with `indent` blanks; the first continues wherever `out` is.
void wrap(std::string& out, std::string_view text, size_t indent, size_t column) {
  while (!text.empty()) {
    // The subtraction is unsigned, so a column at or past kWidth would wrap round to a huge room;
    // 1 forces a break at the next blank instead.
    size_t room = kWidth > column ? kWidth - column : 1;
    size_t cut = text.size();
    if (cut > room) {
      // A blank at index `room` itself still counts, as it is not printed: from column 26 the room
      // is 53, and a blank at 53 gives a line of exactly 79.
      cut = text.rfind(' ', room);
      // A word longer than the room is not split; it runs past kWidth up to the next blank, or to
      // the end of the text.
      if (cut == std::string_view::npos || cut == 0) cut = text.find(' ');
      if (cut == std::string_view::npos) cut = text.size();
    }
    out += text.substr(0, cut);
    text.remove_prefix(cut);
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    if (!text.empty()) {
      out += '\n';
      out.append(indent, ' ');
      column = indent;
    }
  }
  out += '\n';
}

void paragraph(std::string& out, std::string_view text) {
  wrap(out, text, 0, 0);
  out += '\n';
}

}  // namespace

HelpFor help_for_this_program() {
  return platform_has_drive_letters() ? HelpFor::kWindows : HelpFor::kLinux;
}

std::string_view program_name(HelpFor system) {
  return system == HelpFor::kWindows ? "quillmoss.exe" : "quillmoss";
}

std::string option_synopsis(const OptionInfo& option) {
  std::string text;
  if (!option.short_name.empty()) text.append(option.short_name).append(", ");
  if (option.name == "--root") text.append("ROOT, ");
  text.append(option.name);
  if (!option.value_name.empty()) text.append(" ").append(option.value_name);
  return text;
}

std::span<const HelpExample> help_examples(HelpFor system) {
  if (system == HelpFor::kWindows) return WINDOWS_EXAMPLES;
  return LINUX_EXAMPLES;
}

std::string help_text(HelpFor system) {
  const std::string name(program_name(system));
  std::string out;
  out += "quillmoss " + std::string(kVersion) + ": ";
  // The column is out.size() only because `out` holds no line break yet.
  wrap(out, kHelpSummary, 0, out.size());
  out += "\nUsage: " + name + " [OPTION]... [ROOT]...\n\n";
  paragraph(out, system == HelpFor::kWindows ? kHelpDevicesWindows : kHelpDevicesLinux);

  out += "Options:\n";
  for (const OptionInfo& option : option_table()) {
    std::string line = "  " + option_synopsis(option);
    // With its two leading blanks a synopsis may take 24 characters; a longer one gets its own
    // line, and the cleared `line` then pads the next one to the same column.
    if (line.size() + 2 > kOptionColumn) {
      out += line + '\n';
      line.clear();
    }
    line.resize(kOptionColumn, ' ');
    out += line;
    // The default joins the meaning before wrapping, so both break as one text.
    std::string meaning(option.meaning);
    if (!option.default_text.empty()) meaning += " (default: " + std::string(option.default_text) + ")";
    wrap(out, meaning, kOptionColumn, kOptionColumn);
  }
  out += '\n';
  paragraph(out, kHelpValues);
  paragraph(out, kHelpImages);
  paragraph(out, kHelpLeftOut);

  out += "Examples:\n";
  for (const HelpExample& example : help_examples(system)) {
    out += "  " + name + " " + std::string(example.command) + "\n";
    out += "      ";
    wrap(out, example.meaning, 6, 6);
  }
  out += "\nExit status: ";
  // 13 is the length of "Exit status: "; it changes with that label.
  wrap(out, kHelpExitStatus, 0, 13);
  return out;
}

}  // namespace qm
