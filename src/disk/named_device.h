// Opening the file or device a user named (--device PATH), with messages
// that say which one failed, since several drives may each name one:
// "cannot open PATH: " and the system's text when it cannot be opened or its
// size cannot be told, "PATH is a folder, not a device or image file" for a
// folder. A device that opens and tells its size is returned as opened.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "platform/device.h"

namespace qm {

Result<std::unique_ptr<Device>> open_named_device(const std::string& path);

}  // namespace qm
