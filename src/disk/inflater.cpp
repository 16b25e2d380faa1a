#include "disk/inflater.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

#include "base/adler32.h"

namespace qm {

namespace {

constexpr size_t kZlibHeader = 2;
constexpr size_t kZlibTrailer = 4;

// What a zlib-wrapped stream's two header bytes say, as zlib itself judges
// them: a header zlib would refuse is invalid data; a preset dictionary,
// which no image uses, is refused as zlib refuses it without one.
enum class Header { kShort, kInvalid, kGood };

Header judge_header(Bytes in) {
  if (in.size() < kZlibHeader) return Header::kShort;
  const unsigned method = in[0];
  const unsigned flags = in[1];
  if ((method * 256 + flags) % 31 != 0) return Header::kInvalid;
  if ((method & 0x0f) != Z_DEFLATED) return Header::kInvalid;
  if ((method >> 4) + 8 > 15) return Header::kInvalid;
  if (flags & 0x20) return in.size() < kZlibHeader + 4 ? Header::kShort : Header::kInvalid;
  return Header::kGood;
}

}  // namespace

struct Inflater::Stream {
  z_stream z{};
  bool ready = false;
};

Inflater::Inflater(DeflateFormat format) : stream_(std::make_unique<Stream>()), format_(format) {}

Inflater::~Inflater() {
  if (stream_->ready) inflateEnd(&stream_->z);
}

// The deflate data is always inflated bare; for a zlib stream the header is
// judged here and the trailer's Adler-32 checked with base/adler32 (several
// times faster than zlib's own sum), with the outcome zlib would give the
// wrapped stream: the sum is checked when the deflate data ends, a trailer
// cut off counts as data that ends too soon.
Result<size_t> Inflater::inflate(Bytes in, MutableBytes out) {
  ended_ = false;
  z_stream& z = stream_->z;
  if (!stream_->ready) {
    z = z_stream{};
    if (inflateInit2(&z, -15) != Z_OK) {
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
  const bool wrapped = format_ == DeflateFormat::kZlib;
  int status = Z_BUF_ERROR;
  size_t produced = 0;
  const Header header = wrapped ? judge_header(in) : Header::kGood;
  if (header == Header::kInvalid) return fail(ErrorKind::InvalidData, "invalid deflate data");
  if (header == Header::kGood) {
    const Bytes body = wrapped ? in.subspan(kZlibHeader) : in;
    z.next_in = const_cast<Bytef*>(body.data());
    z.avail_in = static_cast<uInt>(body.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    status = ::inflate(&z, Z_FINISH);
    produced = out.size() - z.avail_out;
    if (status == Z_STREAM_END && wrapped) {
      const Bytes rest = body.subspan(body.size() - z.avail_in);
      if (rest.size() < kZlibTrailer) {
        status = Z_BUF_ERROR;
      } else if (adler32_of(out.first(produced)) != be32_at(rest, 0)) {
        status = Z_DATA_ERROR;
      }
    }
  }
  if (status == Z_STREAM_END) {
    ended_ = true;
    return produced;
  }
  if (produced == out.size() && (status == Z_OK || status == Z_BUF_ERROR)) return produced;
  if (status == Z_MEM_ERROR) return fail(ErrorKind::OutOfMemory, "out of memory inflating");
  if (status == Z_BUF_ERROR) return fail(ErrorKind::InvalidData, "compressed data ends too soon");
  return fail(ErrorKind::InvalidData, "invalid deflate data");
}

}  // namespace qm
