#include "select/duplicate_set.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qm {
namespace {

// Adds `path` the way a scan does: to the set, then, when new, to the list.
bool accept(DuplicateSet& set, std::vector<LargeFile>& accepted, const std::string& path) {
  if (!set.add(path, accepted)) return false;
  accepted.push_back({path, 1});
  return true;
}

TEST(DuplicateSet, PathsWithEqualKeysAreOneEntry) {
  DuplicateSet set(8);
  std::vector<LargeFile> accepted;
  EXPECT_TRUE(accept(set, accepted, "C:\\Data\\x.iso"));
  // Same key: ASCII case, "/" for "\", trailing separators.
  for (const std::string path : {"C:\\data\\X.ISO", "c:/data/x.iso", "C:\\Data\\x.iso\\"}) {
    EXPECT_FALSE(accept(set, accepted, path)) << path;
  }
  // Different keys: another name, a prefix, a non-ASCII capital, a doubled separator.
  for (const std::string path :
       {"C:\\Data\\x.is", "C:\\Data", "C:\\Data\\x.iso2", "C:\\\xC3\x89", "C:\\Data\\\\x.iso"}) {
    EXPECT_TRUE(accept(set, accepted, path)) << path;
  }
  EXPECT_FALSE(accept(set, accepted, "C:\\\xC3\x89"));
  EXPECT_TRUE(accept(set, accepted, "C:\\\xC3\xA9"));
  EXPECT_EQ(accepted.size(), 7u);
}

TEST(DuplicateSet, MorePathsThanItsCapacityAreStillFound) {
  DuplicateSet set(0);
  std::vector<LargeFile> accepted;
  for (int i = 0; i < 1000; ++i) {
    ASSERT_TRUE(accept(set, accepted, "C:\\f" + std::to_string(i))) << i;
  }
  for (int i = 0; i < 1000; ++i) {
    EXPECT_FALSE(accept(set, accepted, "c:/F" + std::to_string(i))) << i;
  }
  EXPECT_EQ(accepted.size(), 1000u);
}

}  // namespace
}  // namespace qm
