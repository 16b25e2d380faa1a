// Image kinds are told by content: each signature at its place, a raw
// volume or disk never taken for an image, and names beside an image.
#include "disk/image_kind.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "disk/image_path.h"

namespace qm {
namespace {

struct KindCase {
  const char* name;
  std::string head_text;  // written at the start of the head
  uint64_t head_offset;
  std::string tail_text;  // written 512 (or 511) bytes before the end
  // Zero means no tail text; the copy is then skipped and the tail stays all zeros.
  uint64_t tail_back;
  ImageKind kind;
};

class DetectImage : public testing::TestWithParam<KindCase> {};

// Head and tail are separate buffers of zeros, as if cut from the two ends of a large image. A
// tail text 512 bytes from the end starts at 3584.
TEST_P(DetectImage, KnowsEachKindByItsBytes) {
  const KindCase& c = GetParam();
  std::vector<uint8_t> head(4096), tail(4096);
  std::memcpy(head.data() + c.head_offset, c.head_text.data(), c.head_text.size());
  if (c.tail_back) std::memcpy(tail.data() + 4096 - c.tail_back, c.tail_text.data(), c.tail_text.size());
  EXPECT_EQ(detect_image(head, tail), c.kind);
}

// The text alone is not enough: detection also needs the four bytes at 0x40, so the string is
// padded with zeros to 0x44 first. VdiTextWithoutSignature omits them and counts as raw.
const std::string kVdiHead = [] {
  std::string h = "<<< Oracle VM VirtualBox Disk Image >>>\n";
  h.resize(0x44, '\0');
  h[0x40] = '\x7f'; h[0x41] = '\x10'; h[0x42] = '\xda'; h[0x43] = '\xbe';
  return h;
}();

// The two Qcow cases differ just in the last of eight bytes, 3 or 1. Strings holding zero bytes
// are given their length, since a plain literal would end at the first zero. The NTFS text stands
// at both ends and still means raw.
INSTANTIATE_TEST_SUITE_P(
    Kinds, DetectImage,
    testing::Values(
        KindCase{"Zeros", "", 0, "", 0, ImageKind::kRaw},
        KindCase{"NtfsVolume", "\xeb\x52\x90NTFS    ", 0, "\xeb\x52\x90NTFS    ", 512, ImageKind::kRaw},
        KindCase{"VhdFooter", "", 0, "conectix", 512, ImageKind::kVhd},
        KindCase{"OldVhdFooter", "", 0, "conectix", 511, ImageKind::kVhd},
        KindCase{"Vhdx", "vhdxfile", 0, "", 0, ImageKind::kVhdx},
        KindCase{"VmdkSparse", "KDMV", 0, "", 0, ImageKind::kVmdkSparse},
        KindCase{"VmdkDescriptor", "\n# Disk DescriptorFile\nversion=1\n", 0, "", 0,
                 ImageKind::kVmdkDescriptor},
        KindCase{"Qcow2", std::string("QFI\xfb\0\0\0\3", 8), 0, "", 0, ImageKind::kQcow2},
        KindCase{"Qcow1", std::string("QFI\xfb\0\0\0\1", 8), 0, "", 0, ImageKind::kQcow},
        KindCase{"Vdi", kVdiHead, 0, "", 0, ImageKind::kVdi},
        KindCase{"VdiTextWithoutSignature", "<<< Oracle VM VirtualBox Disk Image >>>\n", 0, "", 0,
                 ImageKind::kRaw},
        KindCase{"Ewf", std::string("EVF\x09\x0d\x0a\xff\x00", 8), 0, "", 0, ImageKind::kEwf},
        KindCase{"Ewf2", std::string("EVF2\x0d\x0a\x81\x00", 8), 0, "", 0, ImageKind::kEwf2},
        KindCase{"Dmg", "", 0, "koly", 512, ImageKind::kDmg}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ImagePath, NamesBesideAnImage) {
  EXPECT_EQ(path_beside("/vm/child.vhd", "parent.vhd"), "/vm/parent.vhd");
  EXPECT_EQ(path_beside("D:\\VMs\\child.vhdx", ".\\base.vhdx"), "D:\\VMs\\.\\base.vhdx");
  EXPECT_EQ(path_beside("child.qcow2", "base.qcow2"), "base.qcow2");
  EXPECT_EQ(path_beside("/vm/child.vhd", "/abs/parent.vhd"), "/abs/parent.vhd");
  EXPECT_EQ(path_beside("/vm/child.vhd", "C:\\abs\\parent.vhd"), "C:\\abs\\parent.vhd");
  EXPECT_EQ(file_name_of("/vm/a\\b.vmdk"), "b.vmdk");
  EXPECT_EQ(folder_of("disk.E01"), "");
}

}  // namespace
}  // namespace qm
