/*
 * Checks that resolve_root accepts one ASCII letter, a colon and any run of slashes or
 * backslashes, and turns them into an upper-case letter, a root prefix and a volume path; other
 * roots are refused with a message that quotes them.
 */
#include "ntfs/drive_root.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace qm {
namespace {

struct RootCase {
  std::string root;
  char letter;  // 0: rejected
};

// GoogleTest finds this by argument-dependent lookup and prints the root when a case fails;
// without it the struct would be shown as raw bytes.
void PrintTo(const RootCase& c, std::ostream* os) { *os << "root \"" << c.root << "\""; }

class ResolveRoot : public testing::TestWithParam<RootCase> {};

TEST_P(ResolveRoot, AcceptsOnlyALetterAColonAndSeparators) {
  const RootCase& c = GetParam();
  auto drive = resolve_root(c.root);
  if (c.letter == 0) {
    ASSERT_FALSE(drive) << "accepted \"" << c.root << "\"";
    EXPECT_EQ(drive.error().kind, ErrorKind::InvalidInput);
    // The root as typed, with its own separators, ends the message.
    EXPECT_EQ(drive.error().message, "fast MFT backend only supports drive roots, got " + c.root);
    return;
  }
  ASSERT_TRUE(drive) << drive.error().message;
  EXPECT_EQ(drive->letter, c.letter);
  EXPECT_EQ(drive->root_prefix, std::string{c.letter} + ":\\");
  // For C this is \\.\C: without a closing backslash, since on Windows a backslash there names the
  // root directory and not the volume.
  EXPECT_EQ(drive->volume_path, std::string("\\\\.\\") + c.letter + ":");
}

// The characters @, [, ` and { are the direct neighbours of A-Z and a-z in ASCII, so a letter
// check that is off by one fails here.
INSTANTIATE_TEST_SUITE_P(
    DriveRoot, ResolveRoot,
    testing::Values(RootCase{"C:", 'C'}, RootCase{"C:\\", 'C'}, RootCase{"c:/", 'C'},
                    RootCase{"C:\\\\\\", 'C'}, RootCase{"d:/\\/", 'D'}, RootCase{"z:", 'Z'},
                    RootCase{"a:\\", 'A'}, RootCase{"A:", 'A'}, RootCase{"", 0}, RootCase{"C", 0},
                    RootCase{"1:", 0}, RootCase{"\\\\.\\C:", 0}, RootCase{"\\\\?\\C:\\", 0},
                    RootCase{"\\\\server\\share", 0}, RootCase{" C:", 0}, RootCase{"CD:", 0},
                    RootCase{"C:foo", 0}, RootCase{"C:x", 0}, RootCase{"C:\\Windows", 0},
                    RootCase{"C:/x", 0}, RootCase{"C:\\ ", 0}, RootCase{"@:", 0}, RootCase{"[:", 0},
                    RootCase{"`:", 0}, RootCase{"{:", 0}, RootCase{"\xC3\x84:", 0}));

TEST(DriveRoot, MessageKeepsTheForwardSlashAsTyped) {
  auto drive = resolve_root("C:/x");
  ASSERT_FALSE(drive);
  EXPECT_EQ(drive.error().message, "fast MFT backend only supports drive roots, got C:/x");
}

TEST(DriveRoot, EmptyRootMessageEndsAfterGot) {
  auto drive = resolve_root("");
  ASSERT_FALSE(drive);
  EXPECT_EQ(drive.error().message, "fast MFT backend only supports drive roots, got ");
}

}  // namespace
}  // namespace qm
