// Operating-system error values.
//
// `os_error` turns a platform error code (errno on POSIX, a Win32 error code on
// Windows) into an Error of kind Os whose message is the system's own
// description, trailing white space removed.
#pragma once

#include <cstdint>

#include "base/error.h"

namespace qm {

Error os_error(int64_t code);

}  // namespace qm
