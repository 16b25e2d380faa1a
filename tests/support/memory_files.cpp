/*
 * Supplies the image readers' tests with bytes to open, read and compare. Failures come back as
 * values, an empty vector or a message, so the calling test decides how to report them. The
 * overlay check ties the pieces together: it opens a file on disk, reads through read_all and
 * compares with byte_runs.
 */
#include "support/memory_files.h"

#include <fstream>
#include <iterator>

#include "disk/device_io.h"
#include "platform/device.h"
#include "support/memory_device.h"

namespace qm {

OpenFile memory_opener(const MemoryFiles& files) {
  return [&files](const std::string& path) -> Result<std::unique_ptr<Device>> {
    auto found = files.find(path);
    if (found == files.end()) {
      return std::unexpected(Error{ErrorKind::Os, "No such file or directory", 2});
    }
    return std::unique_ptr<Device>(std::make_unique<MemoryDevice>(found->second));
  };
}

std::string built_image_path(const std::string& name) {
#ifdef QM_IMAGE_DIR
  return std::string(QM_IMAGE_DIR) + "/" + name;
#else
  return "built without the image tools: " + name;
#endif
}

std::vector<uint8_t> byte_runs(std::initializer_list<std::pair<size_t, uint8_t>> runs) {
  std::vector<uint8_t> out;
  for (const auto& [length, value] : runs) out.insert(out.end(), length, value);
  return out;
}

std::vector<uint8_t> file_contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Stream buffer iterators keep blanks and line ends, and a file that did not open yields an
  // empty range.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<uint8_t> file_contents(const std::string& path, uint64_t offset, size_t length) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  std::vector<uint8_t> out(length);
  in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(length));
  // A read that meets the end of the file early sets the fail state too, so a partial range is
  // never returned.
  if (!in) out.clear();
  return out;
}

std::vector<uint8_t> read_all(Device& device, uint64_t offset, size_t length, std::string* error) {
  std::vector<uint8_t> out(length);
  // The error is written only on failure, so the caller passes an empty string and tests it
  // afterwards; an empty result could also mean length 0.
  auto got = read_exact_at(device, offset, out);
  if (!got) {
    *error = error_text(got.error());
    return {};
  }
  return out;
}

std::string overlay_reads_zeros_past_its_base(const std::string& path) {
  constexpr uint64_t kBase = 1 << 20;
  constexpr uint64_t kSize = 4 << 20;
  auto disk = open_disk(path, open_device);
  if (!disk) return error_text(disk.error());
  auto size = (*disk)->size();
  if (!size || *size != kSize) return path + ": not 4 MiB";
  std::string error;
  // The read starts 4096 bytes before the 1 MiB mark and takes 3145728 + 4096 = 3149824 bytes, so
  // a single call crosses from base data into zeros.
  const std::vector<uint8_t> read = read_all(**disk, kBase - 4096, kSize - kBase + 4096, &error);
  if (!error.empty()) return error;
  if (read != byte_runs({{4096, 0x11}, {kSize - kBase, 0}})) return path + ": other bytes";
  return "";
}

}  // namespace qm
