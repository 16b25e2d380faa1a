// The README's "What is left out, and why" against the drop rules' own
// tables: the README lists every rule, in the program's order, and nothing
// else.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/ascii.h"
#include "select/drop_rules.h"
#include "support/readme_tables.h"

namespace qm {
namespace {

std::string upper(std::string_view text) {
  std::string out;
  for (char c : text) out += ascii_upper(c);
  return out;
}

std::string lower(std::string_view text) {
  std::string out;
  for (char c : text) out += ascii_lower(c);
  return out;
}

// Holds the README's rows sorted by kind, each list in the order of the table. The tests compare
// whole vectors, so a swapped or repeated row counts as a difference.
struct ReadmeRules {
  std::vector<std::string> locations;     // upper case, "\"-separated
  std::vector<std::string> root_files;    // upper case
  std::vector<std::string> always_extensions;    // ".sys"
  std::vector<std::string> optional_extensions;  // lower case, with the dot
  std::vector<std::string> optional_names;       // lower case
  std::vector<std::string> prefixes;             // "$"
  std::vector<std::string> unknown;              // rows of no known kind
};

// Sorts each row by its cells. Folders and root files are raised to upper case, extensions and
// other file names lowered, so the README's own casing does not matter when they are compared with
// the tables.
ReadmeRules readme_rules() {
  ReadmeRules rules;
  for (const auto& row : test::readme_table("## What is left out, and why")) {
    const auto spans = test::code_spans(row.at(0));
    const std::string path = spans.empty() ? row.at(0) : spans.front();
    // A missing cell reads as empty text. The conditional yields a temporary string, which the
    // reference keeps alive to the end of the loop body.
    const std::string& what = row.size() > 1 ? row[1] : "";
    const std::string& when = row.size() > 2 ? row[2] : "";
    const bool always = when == "always";
    const bool optional = when == "with `--skip-optional 1`";
    // This comes before the folder test and ignores the second cell: a path like $* is a prefix
    // whatever its kind, and only the $ is kept.
    if (path.size() == 2 && path[1] == '*' && always) {
      rules.prefixes.push_back(path.substr(0, 1));
    } else if (what == "folder" && always) {
      rules.locations.push_back(upper(path));
    } else if (what == "file in the root" && always) {
      rules.root_files.push_back(upper(path));
    } else if (what == "extension, anywhere" && path.starts_with("*.") && (always || optional)) {
      (always ? rules.always_extensions : rules.optional_extensions)
          .push_back(lower(path.substr(1)));
    } else if (what == "file name, anywhere" && optional) {
      rules.optional_names.push_back(lower(path));
    } else {
      // A misspelt kind or condition ends up here with its cells, so that the test can print the
      // row instead of losing it.
      rules.unknown.push_back(row.at(0) + " | " + what + " | " + when);
    }
  }
  return rules;
}

TEST(ReadmeLeftOut, ListsEveryRuleOfTheProgramExactly) {
  const ReadmeRules readme = readme_rules();
  EXPECT_EQ(readme.unknown, std::vector<std::string>{});

  std::vector<std::string> locations;
  for (const SystemLocation& location : SYSTEM_LOCATIONS) {
    std::string path;
    // Joins only the first size() elements, with a backslash between them: elements A and B give
    // A\B, the form the README uses.
    for (size_t i = 0; i < location.size(); ++i) {
      if (i > 0) path += '\\';
      path += location.elements[i];
    }
    locations.push_back(path);
  }
  EXPECT_EQ(readme.locations, locations);
  EXPECT_EQ(readme.root_files, std::vector<std::string>(ROOT_SYSTEM_FILES.begin(),
                                                        ROOT_SYSTEM_FILES.end()));
  // The count comes first in this string constructor: one copy of the character, to compare with
  // the single prefix read from the README.
  EXPECT_EQ(readme.prefixes, std::vector<std::string>{std::string(1, METADATA_PREFIX)});
  EXPECT_EQ(readme.always_extensions,
            std::vector<std::string>{std::string(SYSTEM_FILE_EXTENSION)});
  EXPECT_EQ(readme.optional_names, std::vector<std::string>{std::string(MEMORY_DUMP_NAME)});
  EXPECT_EQ(readme.optional_extensions, std::vector<std::string>(VM_IMAGE_EXTENSIONS.begin(),
                                                                 VM_IMAGE_EXTENSIONS.end()));
}

// Each README row is what the rules do with a path of that row: a file
// beneath each folder, each root file, each extension.
TEST(ReadmeLeftOut, EveryRowIsARuleThatDrops) {
  const ReadmeRules readme = readme_rules();
  for (const std::string& location : readme.locations) {
    EXPECT_TRUE(is_system_location("C:\\" + location + "\\a.bin", "C:\\")) << location;
  }
  for (const std::string& name : readme.root_files) {
    EXPECT_TRUE(is_system_location("C:\\" + name, "C:\\")) << name;
    // The same name one folder down must not match, as this rule holds for the root only.
    EXPECT_FALSE(is_system_location("C:\\Temp\\" + name, "C:\\")) << name;
  }
  for (const std::string& extension : readme.always_extensions) {
    EXPECT_TRUE(is_skipped_file("C:\\Temp\\a" + extension, false)) << extension;
  }
  for (const std::string& extension : readme.optional_extensions) {
    // The last argument stands for --skip-optional: the same path must be kept with false and
    // dropped with true, or the extension would belong in the list above.
    EXPECT_FALSE(is_skipped_file("C:\\Temp\\a" + extension, false)) << extension;
    EXPECT_TRUE(is_skipped_file("C:\\Temp\\a" + extension, true)) << extension;
  }
  for (const std::string& name : readme.optional_names) {
    EXPECT_TRUE(is_skipped_file("C:\\Temp\\" + name, true)) << name;
  }
}

}  // namespace
}  // namespace qm
