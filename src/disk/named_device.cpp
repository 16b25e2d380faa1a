#include "disk/named_device.h"

#include <filesystem>
#include <system_error>

namespace qm {
namespace {

bool is_folder(const std::string& path) {
  std::error_code ignored;
  const std::u8string text(path.begin(), path.end());
  return std::filesystem::is_directory(std::filesystem::path(text), ignored);
}

// A folder is named as one; any other failure keeps its kind and code, and
// says the path.
Error opening_error(const std::string& path, Error error) {
  if (is_folder(path)) {
    return Error{ErrorKind::InvalidInput, path + " is a folder, not a device or image file", 0};
  }
  error.message = "cannot open " + path + ": " + error.message;
  return error;
}

}  // namespace

Result<std::unique_ptr<Device>> open_named_device(const std::string& path) {
  auto device = open_device(path);
  if (!device) return std::unexpected(opening_error(path, std::move(device.error())));
  // A folder opens on some systems; it then has no size.
  if (auto size = (*device)->size(); !size) {
    return std::unexpected(opening_error(path, std::move(size.error())));
  }
  return device;
}

}  // namespace qm
