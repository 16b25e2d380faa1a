/*
 * Looks a path up in the captured map when it is opened and wraps the bytes found in a
 * MemoryDevice without log or faults; read_all turns a failed exact read into an error text and an
 * empty vector.
 */
#include "support/memory_files.h"

#include "disk/device_io.h"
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

std::vector<uint8_t> read_all(Device& device, uint64_t offset, size_t length, std::string* error) {
  std::vector<uint8_t> out(length);
  auto got = read_exact_at(device, offset, out);
  if (!got) {
    *error = error_text(got.error());
    return {};
  }
  return out;
}

}  // namespace qm
