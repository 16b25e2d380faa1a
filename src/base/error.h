// Error values shared by every module.
//
// A failure travels up the call chain as an `Error` inside a `Result`; only the
// driver prints it. An error is either a message error of one of the fixed kinds
// or an operating-system failure that keeps its numeric code. The text shown to
// the user is `error_text`: the message alone, or for an OS failure the
// system's description followed by " (os error N)".
#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace qm {

enum class ErrorKind {
  InvalidInput,   // option errors, a root that is not a drive root
  InvalidData,    // malformed boot sector, $MFT record 0 or update sequence array
  UnexpectedEof,  // a read past the end of the volume
  Interrupted,    // a read that is retried, never reported
  Os,             // an operating-system failure; `os_code` holds its code
  OutOfMemory,    // the system refused an allocation the volume's contents sized
};

struct Error {
  ErrorKind kind = ErrorKind::InvalidData;
  // For message errors the whole text; for OS errors the system's description
  // of `os_code` with trailing white space already removed.
  std::string message;
  int64_t os_code = 0;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(ErrorKind kind, std::string message) {
  return std::unexpected(Error{kind, std::move(message), 0});
}

// The one line the driver prints for an error.
std::string error_text(const Error& error);

}  // namespace qm
