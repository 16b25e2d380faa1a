// OS errors on POSIX: errno with strerror's description.
#include <cstring>
#include <string>

#include "platform/os_error.h"

namespace qm {

Error os_error(int64_t code) {
  std::string text = std::strerror(static_cast<int>(code));
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' ||
                           text.back() == '\r')) {
    text.pop_back();
  }
  return Error{ErrorKind::Os, std::move(text), code};
}

}  // namespace qm
