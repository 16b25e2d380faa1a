// BufferedOutputFile: the half of an OutputFile that is the same on every
// system. The text is buffered and handed to the system's `write_out` about
// 1 MiB at a time; `commit` writes what is left, has the system sync and
// close the temporary file, then rename it over PATH, in that order, and
// marks the file committed only when all three succeeded. The system's half
// (output_file_posix.cpp, output_file_windows.cpp) creates the temporary
// file, writes bytes, syncs, closes, renames, and on destruction closes and
// removes a temporary file that was never committed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/output_file.h"

namespace qm {

class BufferedOutputFile : public OutputFile {
 public:
  Status write(std::string_view text) final;
  Status commit() final;

 protected:
  static constexpr size_t kBufferBytes = size_t{1} << 20;

  bool committed() const { return committed_; }

  // Whether the temporary file is still open, and the error of a write or
  // commit after it was closed.
  virtual bool is_open() const = 0;
  virtual Error closed_error() const = 0;
  // Writes all `size` bytes at `data`.
  virtual Status write_out(const char* data, size_t size) = 0;
  // Syncs the temporary file to the disk and closes it.
  virtual Status sync_and_close() = 0;
  // Renames the temporary file over PATH.
  virtual Status replace_target() = 0;

 private:
  Status flush();

  std::string buffer_;
  bool committed_ = false;
};

}  // namespace qm
