#include "support/string_output.h"

namespace qm {

// The failure a test stream reports once its allowance of writes is used up:
// the same shape as a closed pipe, with a fixed text on every platform.
Status StringOutput::write(std::string_view piece) {
  if (writes_before_failure == 0) {
    return std::unexpected(Error{ErrorKind::Os, "Broken pipe", 32});
  }
  if (writes_before_failure > 0) --writes_before_failure;
  text += piece;
  return {};
}

}  // namespace qm
