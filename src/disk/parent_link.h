// The parent of a virtual disk (a qcow2 backing file, a VMDK parent) opened
// by the name the image stores, resolved beside the image.
//
// A parent that cannot be opened is the error that names the path looked
// for: "PATH: parent PARENT: REASON" with the system's reason; errors from
// further down the chain pass through as they are.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/error.h"
#include "disk/open_disk.h"
#include "platform/device.h"

namespace qm {

struct OpenedParent {
  std::unique_ptr<Device> disk;
  uint64_t size = 0;
};

// `what` names the link in the message ("backing file", "parent").
Result<OpenedParent> open_parent_beside(const std::string& image_path, const std::string& name,
                                        const char* what, ImageChain& chain);

}  // namespace qm
