/*
 * Turns an error value into text, adding the numeric code for system failures.
 */
#include "base/error.h"

namespace qm {

std::string error_text(const Error& error) {
  if (error.kind != ErrorKind::Os) return error.message;
  return error.message + " (os error " + std::to_string(error.os_code) + ")";
}

}  // namespace qm
