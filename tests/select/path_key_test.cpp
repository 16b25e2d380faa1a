/*
 * Pins down the text form in which paths are compared, path_key, and the order of those forms,
 * key_less. The first tests turn spellings into keys, and the last orders strings already written
 * as keys.
 */
#include "select/path_key.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qm {
namespace {

struct KeyCase {
  std::string path;
  std::string key;
};

TEST(PathKey, NormalisesSeparatorsTrailingSeparatorsAndAsciiCase) {
  // "C:/Temp/\/" becomes "c:\temp": slashes turn into backslashes, letters are lowered and the
  // whole trailing run goes. Inner doubled separators stay, so "C:\\Temp" has a key of its own.
  const std::vector<KeyCase> cases = {
      {"C:\\", "c:"},
      {"C:\\Windows\\System32\\", "c:\\windows\\system32"},
      {"c:/Users/Bob/", "c:\\users\\bob"},
      {"C:\\Temp\\\\\\", "c:\\temp"},
      {"C:\\\\Temp", "c:\\\\temp"},
      {"\\", ""},
      {"///", ""},
      {"", ""},
      {"D:\\\xC3\x84rger\\FILE.TXT", "d:\\\xC3\x84rger\\file.txt"},
      {"Temp", "temp"},
      {"C:/Temp/\\/", "c:\\temp"},
      {"/leading/kept", "\\leading\\kept"},
      {"AZ@[`{az", "az@[`{az"},  // only A..Z change; neighbours stay
  };
  for (const KeyCase& c : cases) {
    EXPECT_EQ(path_key(c.path), c.key) << c.path;
  }
}

TEST(PathKey, SpellingsOfOnePathShareAKey) {
  const std::vector<std::vector<std::string>> groups = {
      {"C:\\Temp", "c:/temp/", "C:\\TEMP\\\\", "c:\\tEmP//"},
      {"D:\\Data\\x.iso", "d:/data/X.ISO", "D:/DATA\\x.iso\\"},
  };
  // Comparing with the first spelling suffices, as equality carries over to the others.
  for (const auto& group : groups) {
    for (const std::string& path : group) {
      EXPECT_EQ(path_key(path), path_key(group.front())) << path;
    }
  }
  // Non-ASCII capitals are not folded.
  EXPECT_NE(path_key("C:\\\xC3\x84"), path_key("C:\\\xC3\xA4"));
}

struct OrderCase {
  std::string lesser;
  std::string greater;
};

TEST(KeyLess, OrdersBytewiseUnsignedWithProperPrefixFirst) {
  const std::vector<OrderCase> cases = {
      {"c:\\a", "c:\\a\\b"},
      {"c:\\a\\b", "c:\\b"},
      {"c:\\a", "c:\\b"},
      {"c:\\z", "c:\\\xC3\xA9"},  // 0x7A below 0xC3: bytes compare unsigned
      {"", "c:"},
      {"c:\\a.bin", "c:\\b.bin"},
      {"c:\\x", "d:\\x"},
  };
  // Both directions are checked, because sorting needs a strict order: a pair that was less both
  // ways would break it. Equal keys are less in neither direction, as checked below.
  for (const OrderCase& c : cases) {
    EXPECT_TRUE(key_less(c.lesser, c.greater)) << c.lesser << " < " << c.greater;
    EXPECT_FALSE(key_less(c.greater, c.lesser)) << c.greater << " < " << c.lesser;
  }
  EXPECT_FALSE(key_less("c:\\a", "c:\\a"));
  EXPECT_FALSE(key_less("", ""));
}

}  // namespace
}  // namespace qm
