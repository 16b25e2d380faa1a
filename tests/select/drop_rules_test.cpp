/*
 * Checks the rules that keep a path out of a scan's result by feeding in literal paths and
 * comparing the verdicts. is_system_location judges a path by its place under a drive root,
 * is_skipped_file by its last element, and is_excluded by a list of entries from the caller. The
 * first test joins the location and file rules through dropped and expect_cases. The later tests
 * call one function directly, so a right verdict from one rule cannot hide a wrong one from
 * another.
 */
#include "select/drop_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qm {
namespace {

// Holds the verdict for each setting of skip_optional. The option only adds drops, so a row may be
// false/false, false/true or true/true, but true/false would contradict the rules.
struct DropCase {
  std::string path;
  bool dropped_plain;     // skip_optional off
  bool dropped_optional;  // skip_optional on
};

// A candidate is dropped by the location rule or the file rule; the prefix
// is the path's drive root, as the scan of that drive would have it.
bool dropped(const std::string& path, bool skip_optional) {
  // Three characters are the letter, the colon and one separator, so "C:\$MFT" gives "C:\". Each
  // path in a DropCase must therefore start with a full drive root.
  const std::string prefix = path.substr(0, 3);
  // A true result does not tell which rule fired: C:\pagefile.sys matches both the root file names
  // and the .sys extension. Tests that must tell them apart call the functions directly.
  return is_system_location(path, prefix) || is_skipped_file(path, skip_optional);
}

// Runs each row under both settings. EXPECT rather than ASSERT lets the remaining rows run after a
// mismatch, and the message names the path and the setting that failed.
void expect_cases(const std::vector<DropCase>& cases) {
  for (const DropCase& c : cases) {
    EXPECT_EQ(dropped(c.path, false), c.dropped_plain) << c.path << " (skip_optional off)";
    EXPECT_EQ(dropped(c.path, true), c.dropped_optional) << c.path << " (skip_optional on)";
  }
}

TEST(DropRules, EdgeCases) {
  // Several rows form pairs that differ in one respect. "$" names are dropped as the first element
  // under the root but kept in Temp. "..sys" has an extension after its last dot, while ".sys" has
  // only a leading dot and none. Windows\System32\config is matched from the root, so the same
  // folders below C:\Backup are kept.
  expect_cases({
      {"C:\\$Recycle.Bin\\S-1-5-21\\$R0A1B2C.iso", true, true},
      {"C:\\$Extend\\$UsnJrnl", true, true},
      {"C:\\$MFT", true, true},
      {"C:\\Temp\\$big.bin", false, false},
      {"C:\\pagefile.sys", true, true},
      {"C:\\DumpStack.log.tmp", true, true},
      {"C:\\DUMPSTACK.LOG", true, true},
      {"C:\\Temp\\DumpStack.log", false, false},
      {"C:\\Windows\\System32\\drivers\\big.sys", true, true},
      {"C:\\Temp\\x.SYS", true, true},
      {"C:\\Temp\\.sys", false, false},
      {"C:\\Temp\\..sys", true, true},
      {"C:\\Windows\\MEMORY.DMP", false, true},
      {"C:\\Temp\\memory.dmp", false, true},
      {"C:\\Temp\\memory.dmp.bak", false, false},
      {"D:\\VMs\\disk.VHDX", false, true},
      {"D:\\VMs\\base.qcow2", false, true},
      {"D:\\VMs\\app.ova", false, true},
      {"D:\\VMs\\base.qcow3", false, false},
      {"D:\\VMs\\disk.vhd.zip", false, false},
      {"C:\\System Volume Information\\x.dat", true, true},
      {"C:\\Windows\\System32\\config\\SYSTEM", true, true},
      {"C:\\Windows\\System32\\configX\\a.bin", false, false},
      {"C:\\Windows\\System32\\NetworkList\\a.bin", false, false},
      {"C:\\Recovery", true, true},
      {"C:\\Backup\\Windows\\System32\\config\\x", false, false},
  });
}

TEST(DropRules, EverySystemLocationCoversItselfAndWhatLiesBeneath) {
  // Written without the drive root, which the loop puts in front. An entry added to the rule's own
  // table needs a row here to be covered.
  const std::vector<std::string> locations = {
      "System Volume Information",
      "Recovery",
      "$Recycle.Bin",
      "Windows\\System32\\config",
      "Windows\\System32\\Tasks",
      "Windows\\System32\\sru",
      "Windows\\System32\\WDI",
      "Windows\\System32\\wbem\\MOF",
      "Windows\\SysWOW64\\config",
      "Windows\\SysWOW64\\Tasks",
      "Windows\\SysWOW64\\sru",
      "Windows\\SysWOW64\\NetworkList",
      "Windows\\SysWOW64\\msdtc",
      "Windows\\SysWOW64\\inetsrv\\config",
      "Windows\\SysWOW64\\Configuration",
      "Windows\\SysWOW64\\com\\dmp",
      "Windows\\System\\WIM",
  };
  for (const std::string& location : locations) {
    EXPECT_TRUE(is_system_location("C:\\" + location, "C:\\")) << location;
    // The file lies two levels down, so a rule that looked only at the direct parent would fail
    // here.
    EXPECT_TRUE(is_system_location("C:\\" + location + "\\sub\\x.bin", "C:\\")) << location;
    // A longer last element is another directory ("$" names are dropped anyway).
    if (location.starts_with('$')) continue;
    EXPECT_FALSE(is_system_location("C:\\" + location + "X\\x.bin", "C:\\")) << location;
  }
  // Rows 12 to 16 exist under SysWOW64 only.
  for (const char* name : {"NetworkList", "msdtc", "inetsrv\\config", "Configuration", "com\\dmp"}) {
    // Same names as the SysWOW64 rows above, moved to System32. The location rule is called alone,
    // so the file rule cannot influence the verdict.
    EXPECT_FALSE(is_system_location(std::string("C:\\Windows\\System32\\") + name + "\\x.bin", "C:\\"))
        << name;
  }
  // A prefix of a row is not the row.
  EXPECT_FALSE(is_system_location("C:\\Windows\\System32\\x.bin", "C:\\"));
  // The listed row is Windows\System32\wbem\MOF. The first three elements agree here but the
  // fourth is x.bin, and sharing a row's parents is not enough.
  EXPECT_FALSE(is_system_location("C:\\Windows\\System32\\wbem\\x.bin", "C:\\"));
}

TEST(DropRules, RootSystemFilesOnlyDirectlyInTheRoot) {
  // Three of these names end in .sys, which the file rule drops in any folder. Calling
  // is_system_location directly is what makes the Temp check below meaningful. The mixed case also
  // shows that the names match whatever their ASCII case.
  for (const char* name : {"DumpStack.log.tmp", "dumpstack.log", "PAGEFILE.SYS", "swapfile.sys",
                           "hiberfil.sys"}) {
    EXPECT_TRUE(is_system_location(std::string("C:\\") + name, "C:\\")) << name;
    EXPECT_FALSE(is_system_location(std::string("C:\\Temp\\") + name, "C:\\")) << name;
    // A folder of that name in the root is an ordinary folder.
    EXPECT_FALSE(is_system_location(std::string("C:\\") + name + "\\big.iso", "C:\\")) << name;
  }
}

TEST(DropRules, ElementsSplitAtBothSeparatorsAndIgnoreEmptyDotAndDotDot) {
  // Elements are compared after the empty, "." and ".." ones are removed.
  // "C:\Windows\..\System32\config\x" leaves Windows, System32, config, x and matches, whereas
  // resolving ".." would leave System32, config, x and miss. "C:\\.\.." leaves no element at all,
  // which is not a location.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"C:\\Windows/System32/config/x", true},
      {"C:\\\\Windows\\\\System32\\config\\x", true},
      {"C:\\.\\$MFT", true},
      {"C:\\Windows\\..\\System32\\config\\x", true},  // ".." is dropped, not followed
      {"C:\\Windows\\..\\config\\x", false},
      {"C:\\Windows\\.\\System32\\..\\config\\x", true},
      {"C:\\", false},
      {"C:\\\\.\\..", false},
      {"D:\\$MFT", false},        // not under this scan's prefix
      {"c:\\$MFT", false},        // the prefix is compared as given
  };
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(is_system_location(path, "C:\\"), expected) << path;
  }
}

// Full Unicode case mapping can turn both characters into plain ASCII letters, which would drop
// files whose names merely look alike. The hex escapes end where they should because N and y are
// not hex digits.
TEST(DropRules, CaseFoldingIsAsciiOnly) {
  // U+0130 (capital I with dot) is not the ASCII I.
  EXPECT_FALSE(is_system_location("C:\\W\xC4\xB0NDOWS\\System32\\config\\x", "C:\\"));
  // U+017F (long s) is not the ASCII s.
  EXPECT_FALSE(is_skipped_file("C:\\Temp\\x.\xC5\xBFys", false));
}

TEST(SkippedFile, ExtensionRules) {
  // Expected verdicts of the file rule alone, with skip_optional off and then on. The location
  // rule plays no part here.
  struct Case {
    std::string path;
    bool plain;
    bool optional;
  };
  // The extension is what follows the last dot, so "a.b.VHD" counts as VHD and "x.." has an empty
  // one. memory.dmp is compared as a whole name, which is why xmemory.dmp stays. An empty path or
  // a bare root is never skipped.
  const std::vector<Case> cases = {
      {"C:\\Temp\\.vhd", false, false},        // leading dot only: no extension
      {"C:\\Temp\\.profile", false, false},
      {"C:\\Temp\\x.", false, false},          // empty extension
      {"C:\\Temp\\x..", false, false},
      {"C:\\Temp\\a.b.VHD", false, true},
      {"C:\\Temp\\vhd", false, false},          // no dot: the whole name is no extension
      {"C:\\Temp\\sys", false, false},
      {"C:\\Temp\\x.sys\\", true, true},       // trailing separator: last element is the name
      {"C:\\Temp\\x.sysx", false, false},
      {"C:\\Temp\\memory.dmp\\", false, true},
      {"C:\\Temp\\xmemory.dmp", false, false},
      {"C:\\", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_skipped_file(c.path, false), c.plain) << c.path;
    EXPECT_EQ(is_skipped_file(c.path, true), c.optional) << c.path;
  }
}

// Checking the plain verdict first proves that these extensions are dropped by the option alone,
// unlike .sys, which is dropped under either setting.
TEST(SkippedFile, EveryVmImageExtensionInAnyCase) {
  for (const char* extension : {".vhd", ".VHDX", ".Avhd", ".avhdx", ".VMDK", ".vdi", ".qcow",
                                ".QCOW2", ".ova", ".ovF"}) {
    const std::string path = std::string("D:\\VMs\\disk") + extension;
    EXPECT_FALSE(is_skipped_file(path, false)) << path;
    EXPECT_TRUE(is_skipped_file(path, true)) << path;
  }
}

// One path judged against a whole list, since a single matching entry is enough to exclude it.
struct ExcludeCase {
  std::vector<std::string> excludes;
  std::string path;
  bool excluded;
};

TEST(Excluded, EntryDropsThePathItNamesAndEverythingBeneath) {
  const std::vector<std::string> temp = {"C:\\Temp"};
  // An entry covers a path only up to an element boundary: "c:/temp/" covers C:\Temp\a.iso but not
  // C:\Temp2\a.iso. "C:\" and "C:" both cover the whole drive. Entries that are empty or a lone
  // separator match nothing, so a blank setting cannot exclude everything. "Temp" fails because
  // matching starts at the beginning of the path, not at some inner folder.
  const std::vector<ExcludeCase> cases = {
      {temp, "C:\\Temp\\a.iso", true},
      {temp, "C:\\TEMP\\sub\\b.iso", true},
      {temp, "C:\\Temp", true},
      {temp, "C:\\Temp2\\a.iso", false},
      {temp, "C:\\Tem", false},
      {{"c:/temp/"}, "C:\\Temp\\a.iso", true},
      {{"C:\\TEMP\\\\"}, "C:\\Temp\\a.iso", true},
      {{"c:/temp/"}, "C:\\Temp2\\a.iso", false},
      {{"C:\\TEMP\\\\"}, "C:\\Tem", false},
      {{"C:\\"}, "C:\\a.bin", true},
      {{"C:\\"}, "C:\\Windows\\x\\y.bin", true},
      {{"C:"}, "C:\\a.bin", true},
      {{"c:"}, "C:\\Users\\Bob\\v.mkv", true},
      {{"\\"}, "C:\\a.bin", false},
      {{"/"}, "C:\\a.bin", false},
      {{""}, "C:\\a.bin", false},
      {{"Temp"}, "C:\\Temp\\a.iso", false},
      {{"D:\\Temp"}, "C:\\Temp\\a.iso", false},
      {{"C:\\\\Temp"}, "C:\\Temp\\a.iso", false},  // doubled separators are not collapsed
      {{}, "C:\\Temp\\a.iso", false},
      {{"", "D:\\x", "c:/TEMP"}, "C:\\Temp\\a.iso", true},  // any entry may match
      {{"C:\\Data\\\xC3\x84"}, "C:\\data\\\xC3\xA4\\f", false},  // non-ASCII compares exactly
      {{"C:\\Data\\\xC3\x84"}, "C:\\DATA\\\xC3\x84\\f", true},
  };
  for (const ExcludeCase& c : cases) {
    // Brackets make an empty entry visible as [] in a failure message, distinct from an empty
    // list, which prints nothing.
    std::string entries;
    for (const std::string& e : c.excludes) entries += "[" + e + "]";
    EXPECT_EQ(is_excluded(c.path, c.excludes), c.excluded) << c.path << " with " << entries;
  }
}

}  // namespace
}  // namespace qm
