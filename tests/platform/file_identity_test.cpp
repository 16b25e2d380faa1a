/*
 * Gives one file several names in a scratch folder, beside a copy with equal bytes and a dangling
 * link, and checks that file_identity tells the file apart by what a path leads to.
 */
#include "platform/file_identity.h"

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "support/scratch_dir.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

// Every spelling of one file gives its identity; another file with the same
// bytes, or a path to nothing, does not.
TEST(FileIdentity, IsTheFileNotItsSpelling) {
  const fs::path folder = fs::path(test::scratch_dir()) / "file-identity";
  // A failed run leaves the folder behind, and creating a link throws when its name is already
  // taken.
  fs::remove_all(folder);
  fs::create_directories(folder / "sub");
  std::ofstream(folder / "disk.img") << "bytes";
  std::ofstream(folder / "copy.img") << "bytes";
  // A relative target is resolved from the link's own folder, so the working directory does not
  // matter.
  fs::create_symlink("disk.img", folder / "link.img");
  fs::create_symlink("link.img", folder / "link-to-link.img");
  fs::create_hard_link(folder / "disk.img", folder / "hard.img");

  const auto disk = file_identity((folder / "disk.img").string());
  // Stops on an empty result, which could otherwise match other empty results in the loop.
  ASSERT_TRUE(disk);
  for (const fs::path& same : {folder / "." / "disk.img", folder / "sub" / ".." / "disk.img",
                               folder / "link.img", folder / "link-to-link.img",
                               folder / "hard.img"}) {
    EXPECT_EQ(file_identity(same.string()), disk) << same;
  }
  EXPECT_NE(file_identity((folder / "copy.img").string()), disk);
  EXPECT_NE(file_identity(folder.string()), disk);
  EXPECT_FALSE(file_identity((folder / "none.img").string()));
  fs::create_symlink("none.img", folder / "dangling.img");
  EXPECT_FALSE(file_identity((folder / "dangling.img").string()));
  if (!HasFailure()) fs::remove_all(folder);
}

}  // namespace
}  // namespace qm
