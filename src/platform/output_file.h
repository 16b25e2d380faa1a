// A file the output is written to in place of standard output, never left
// half written: the text goes to a new temporary file in the same folder
// (PATH with ".partial-" and the process number appended), buffered and
// written as plain UTF-8 bytes, and `commit` renames it over PATH only after
// its last byte is written, so PATH holds either what it held before or the
// whole new output. An object destroyed without a successful commit closes
// and removes its temporary file. `create` fails, before anything else has
// happened, when the temporary file cannot be created or PATH is a folder.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/console.h"

namespace qm {

class OutputFile : public OutputStream {
 public:
  ~OutputFile() override = default;
  static Result<std::unique_ptr<OutputFile>> create(const std::string& path);
  // Writes what is buffered, closes the file and renames it over PATH.
  virtual Status commit() = 0;
};

}  // namespace qm
