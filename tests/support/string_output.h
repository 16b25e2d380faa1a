// An in-memory output stream for tests: keeps what is written, and can be
// told to fail after some writes, the way a closed pipe fails.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/console.h"

namespace qm {

class StringOutput : public OutputStream {
 public:
  Status write(std::string_view text) override;
  std::string text;
  int writes_before_failure = -1;  // -1: never fail
};

}  // namespace qm
