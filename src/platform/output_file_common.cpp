/*
 * Text gathers in one string, which write sends on once it reaches the limit and commit before the
 * file is closed.
 */
#include "platform/buffered_output_file.h"

namespace qm {

Status BufferedOutputFile::write(std::string_view text) {
  if (!is_open()) return std::unexpected(closed_error());
  buffer_.append(text);
  // Appending comes first, so the buffer can pass the limit and a large text goes out whole.
  if (buffer_.size() >= kBufferBytes) return flush();
  return {};
}

Status BufferedOutputFile::commit() {
  if (!is_open()) return std::unexpected(closed_error());
  if (Status flushed = flush(); !flushed) return flushed;
  if (Status closed = sync_and_close(); !closed) return closed;
  if (Status renamed = replace_target(); !renamed) return renamed;
  committed_ = true;
  return {};
}

Status BufferedOutputFile::flush() {
  if (Status written = write_out(buffer_.data(), buffer_.size()); !written) return written;
  buffer_.clear();
  return {};
}

}  // namespace qm
