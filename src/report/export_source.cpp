/*
 * Supplies an export's bytes from a device, from memory or out of gzip data, as a chain of sources
 * that each own the one they read from. open_export_source puts a device at the bottom;
 * maybe_gzip_source looks at the first piece, puts it back in front and adds an inflating stage if
 * it starts like gzip. An empty piece means the end throughout, so a stage with nothing to give
 * yet must go on reading. Pieces are views into a source's buffer and last until its next call.
 */
#include "report/export_source.h"

#include <zlib.h>

#include <algorithm>
#include <vector>

#include "platform/device.h"

namespace qm {

namespace {

constexpr size_t kPieceBytes = size_t{1} << 20;

class DeviceSource : public ByteSource {
 public:
  explicit DeviceSource(std::unique_ptr<Device> device)
      : device_(std::move(device)), buffer_(kPieceBytes) {}

  Result<std::span<const uint8_t>> next() override {
    while (true) {
      Result<size_t> got = device_->read(buffer_);
      // An interrupted read is repeated, so it does not end the export.
      if (!got && got.error().kind == ErrorKind::Interrupted) continue;
      if (!got) return std::unexpected(got.error());
      // The same buffer serves every piece, so each call overwrites the one before. A read of 0
      // bytes gives the empty piece that marks the end.
      return std::span<const uint8_t>(buffer_.data(), std::min(*got, buffer_.size()));
    }
  }

 private:
  std::unique_ptr<Device> device_;
  std::vector<uint8_t> buffer_;
};

// The first bytes of a source, given back before the rest: how the gzip test
// looks ahead without losing what it read.
class PrefixedSource : public ByteSource {
 public:
  PrefixedSource(std::unique_ptr<ByteSource> inner, std::span<const uint8_t> first)
      : inner_(std::move(inner)), first_(first) {}

  Result<std::span<const uint8_t>> next() override {
    if (!first_.empty()) {
      // Handed out without calling inner_, since that would invalidate the very bytes returned.
      // first_ is then cleared, so the following call reads on in inner_.
      std::span<const uint8_t> piece = first_;
      first_ = {};
      return piece;
    }
    return inner_->next();
  }

 private:
  std::unique_ptr<ByteSource> inner_;
  std::span<const uint8_t> first_;  // a piece of inner_'s, valid until its next call
};

class GzipSource : public ByteSource {
 public:
  explicit GzipSource(std::unique_ptr<ByteSource> inner)
      : inner_(std::move(inner)), out_(kPieceBytes) {
    stream_.zalloc = Z_NULL;
    stream_.zfree = Z_NULL;
    stream_.opaque = Z_NULL;
    // Adding 16 to the window bits makes zlib accept a gzip header only. A constructor cannot
    // return an error, so a failure is kept in ready_ and reported by next.
    ready_ = inflateInit2(&stream_, 16 + MAX_WBITS) == Z_OK;
  }
  ~GzipSource() override {
    if (ready_) inflateEnd(&stream_);
  }
  // A copy would share zlib's state, and both destructors would release it.
  GzipSource(const GzipSource&) = delete;
  GzipSource& operator=(const GzipSource&) = delete;

  Result<std::span<const uint8_t>> next() override {
    if (!ready_) return fail(ErrorKind::OutOfMemory, "out of memory inflating the export");
    while (true) {
      if (input_.empty() && !input_ended_) {
        Result<std::span<const uint8_t>> got = inner_->next();
        if (!got) return std::unexpected(got.error());
        input_ = *got;
        if (input_.empty()) input_ended_ = true;
      }
      if (input_.empty()) {
        // Input that runs out inside a member was cut short; between members it is a normal end.
        if (in_member_) return fail(ErrorKind::InvalidData, "the gzip data ends early");
        return std::span<const uint8_t>();
      }
      if (!in_member_) {
        // Another member follows the last one.
        if (inflateReset(&stream_) != Z_OK) {
          return fail(ErrorKind::InvalidData, "damaged gzip data");
        }
        in_member_ = true;
      }
      stream_.next_in = const_cast<Bytef*>(input_.data());
      // avail_in is a 32-bit count on Windows, so a larger piece is fed in parts; what inflate
      // leaves stays in input_ for the next round.
      stream_.avail_in = static_cast<uInt>(std::min<size_t>(input_.size(), UINT32_MAX));
      stream_.next_out = out_.data();
      stream_.avail_out = static_cast<uInt>(out_.size());
      const int result = inflate(&stream_, Z_NO_FLUSH);
      const size_t used = static_cast<size_t>(stream_.next_in - input_.data());
      input_ = input_.subspan(used);
      if (result == Z_STREAM_END) {
        in_member_ = false;
      } else if (result != Z_OK && result != Z_BUF_ERROR) {
        std::string what = "damaged gzip data: ";
        what += stream_.msg ? stream_.msg : "inflate failed";
        return fail(ErrorKind::InvalidData, what);
      }
      const size_t produced = out_.size() - stream_.avail_out;
      // Input can be used up without output, as when only part of a header was there; returning an
      // empty piece would then signal the end, so the loop goes on.
      if (produced > 0) return std::span<const uint8_t>(out_.data(), produced);
    }
  }

 private:
  std::unique_ptr<ByteSource> inner_;
  std::vector<uint8_t> out_;
  z_stream stream_{};
  bool ready_ = false;
  std::span<const uint8_t> input_;
  bool input_ended_ = false;
  // Starts true because inflateInit2 has already prepared the first member, which makes wholly
  // empty input an error too.
  bool in_member_ = true;
};

}  // namespace

Result<std::span<const uint8_t>> MemorySource::next() {
  // A piece_ of 0 means all at once; with 10 bytes and a piece_ of 4 the calls give 4, 4, 2 and
  // then the empty end.
  const size_t n = std::min(piece_ == 0 ? bytes_.size() : piece_, bytes_.size());
  std::span<const uint8_t> piece = bytes_.first(n);
  bytes_ = bytes_.subspan(n);
  return piece;
}

std::unique_ptr<ByteSource> gzip_source(std::unique_ptr<ByteSource> inner) {
  return std::make_unique<GzipSource>(std::move(inner));
}

Result<std::unique_ptr<ByteSource>> maybe_gzip_source(std::unique_ptr<ByteSource> inner) {
  // The first piece decides; a first piece of one byte is taken as it is
  // (every real source gives more).
  Result<std::span<const uint8_t>> first = inner->next();
  if (!first) return std::unexpected(first.error());
  const std::span<const uint8_t> piece = *first;
  // The two bytes every gzip member starts with; the size test keeps a shorter piece from being
  // read past its end.
  const bool gzip = piece.size() >= 2 && piece[0] == 0x1F && piece[1] == 0x8B;
  // Moving `inner` moves only the pointer, so the source and the buffer that `piece` views stay
  // where they are.
  std::unique_ptr<ByteSource> prefixed =
      std::make_unique<PrefixedSource>(std::move(inner), piece);
  if (gzip) return gzip_source(std::move(prefixed));
  return prefixed;
}

Result<std::unique_ptr<ByteSource>> open_export_source(const std::string& path) {
  Result<std::unique_ptr<Device>> device = open_device(path);
  if (!device) return std::unexpected(device.error());
  return maybe_gzip_source(std::make_unique<DeviceSource>(std::move(*device)));
}

}  // namespace qm
