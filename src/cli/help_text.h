// The full help that --help writes on standard output (after the usage line
// on standard error), for the Linux and the Windows program, each with its
// own name and examples. Every option's line comes from the option table
// (option_table.h); the manual page (tools/manual_page) is written from the
// same pieces, so help, manual and parser cannot disagree.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "cli/option_table.h"

namespace qm {

enum class HelpFor { kLinux, kWindows };

// The program that --help of this build describes.
HelpFor help_for_this_program();

std::string help_text(HelpFor system);

// The pieces the help is made of, for the manual page.
std::string_view program_name(HelpFor system);
// "--min-bytes N", "-h, --help", "ROOT, --root ROOT".
std::string option_synopsis(const OptionInfo& option);

struct HelpExample {
  std::string_view command;  // after the program's name
  std::string_view meaning;
};
std::span<const HelpExample> help_examples(HelpFor system);

// One paragraph each, without line breaks.
inline constexpr std::string_view kHelpSummary =
    "lists the largest files of NTFS volumes, largest first, as JSON lines. It reads the raw "
    "volume's Master File Table directly (read-only) and leaves out system locations, system "
    "files and excluded paths.";
inline constexpr std::string_view kHelpValues =
    "A value is always the next argument, whatever it looks like; there is no --name=value "
    "form. V is yes or no: 1, y, yes, true or on, and 0, n, no, false or off, in any case "
    "(--skip-optional is on for 1, y, yes or true and off for anything else). --format ncdu "
    "takes one root and none of the options that choose files; --format html takes one root "
    "and neither --min-bytes, --limit, --folders, --depth nor --types; --compare takes one "
    "root; --depth needs --folders; --types and --folders exclude each other.";
inline constexpr std::string_view kHelpDevicesLinux =
    "Linux has no drive letters: give each drive its device or image with --device, e.g. "
    "--device C:=/dev/sdb2; reported paths still begin with that letter.";
inline constexpr std::string_view kHelpDevicesWindows =
    "A drive is read through its raw volume (run from an elevated prompt); --device reads a "
    "disk without a letter (\\\\.\\PhysicalDrive1) or an image file instead.";
inline constexpr std::string_view kHelpImages =
    "A --device may be a volume, a whole disk (MBR or GPT; --partition chooses among several "
    "NTFS partitions) or a disk image, told by its content: VHD, VHDX, VDI, VMDK, qcow2 and "
    "Expert Witness (E01).";
inline constexpr std::string_view kHelpLeftOut =
    "Always left out: names beginning with $ in the root, System Volume Information, "
    "Recovery, $Recycle.Bin, registry, task and other system folders under Windows, "
    "pagefile.sys, swapfile.sys, hiberfil.sys and DumpStack.log(.tmp) in the root, and *.sys "
    "files anywhere; with --skip-optional also memory.dmp and virtual-machine disk images. "
    "The manual page and the README list every rule.";
inline constexpr std::string_view kHelpExitStatus =
    "0: the report was written (also an empty one), or help or the version was shown; 1: an "
    "option error or a failed scan (one message line on standard error); 101: writing the "
    "output failed.";

}  // namespace qm
