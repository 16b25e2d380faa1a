#include "disk/inflater.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace qm {

struct Inflater::Stream {
  z_stream z{};
  bool ready = false;
};

Inflater::Inflater(DeflateFormat format) : stream_(std::make_unique<Stream>()), format_(format) {}

Inflater::~Inflater() {
  if (stream_->ready) inflateEnd(&stream_->z);
}

Result<size_t> Inflater::inflate(Bytes in, MutableBytes out) {
  const int window_bits = format_ == DeflateFormat::kRaw ? -15 : 15;
  z_stream& z = stream_->z;
  if (!stream_->ready) {
    z = z_stream{};
    if (inflateInit2(&z, window_bits) != Z_OK) {
      return fail(ErrorKind::OutOfMemory, "cannot set up inflate");
    }
    stream_->ready = true;
  } else if (inflateReset(&z) != Z_OK) {
    return fail(ErrorKind::InvalidData, "cannot reset inflate");
  }
  constexpr size_t kChunk = std::numeric_limits<uInt>::max();
  if (in.size() > kChunk || out.size() > kChunk) {
    return fail(ErrorKind::InvalidData, "compressed block too large");
  }
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int status = ::inflate(&z, Z_FINISH);
  const size_t produced = out.size() - z.avail_out;
  if (status == Z_STREAM_END) return produced;
  if (produced == out.size() && (status == Z_OK || status == Z_BUF_ERROR)) return produced;
  if (status == Z_BUF_ERROR) return fail(ErrorKind::InvalidData, "compressed data ends too soon");
  return fail(ErrorKind::InvalidData, "invalid deflate data");
}

}  // namespace qm
