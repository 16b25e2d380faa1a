// Inflater: deflate-compressed blocks of an image (qcow2's compressed
// clusters, streamOptimized VMDK's grains, E01's chunks) decoded into a
// buffer of the block's size. One stream is kept and reset for each block,
// so a scan does not set zlib up again for every cluster.
//
// `inflate` decodes `in` into `out` and returns how many bytes it produced:
// out.size() when the block filled it, fewer when the stream ended first. It
// never reads outside `in` nor writes outside `out`; a stream that is not
// valid deflate data, or that `in` cuts short before `out` is full, is an
// error (the caller names the image and the block). A zlib stream's
// Adler-32 is checked when its deflate data ends; `ended` tells whether the
// last block's stream ended (and, wrapped, passed that check) rather than
// just filling `out`.
#pragma once

#include <cstddef>
#include <memory>

#include "base/error.h"
#include "base/little_endian.h"

namespace qm {

enum class DeflateFormat {
  kRaw,   // bare deflate blocks (qcow2)
  kZlib,  // a zlib stream with its header and checksum (VMDK)
};

class Inflater {
 public:
  explicit Inflater(DeflateFormat format);
  ~Inflater();
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // The error's message is a short reason ("invalid deflate data").
  Result<size_t> inflate(Bytes in, MutableBytes out);
  bool ended() const { return ended_; }

 private:
  struct Stream;
  std::unique_ptr<Stream> stream_;
  DeflateFormat format_;
  bool ended_ = false;
};

}  // namespace qm
