/*
 * Serves reads of a virtual disk by turning the current position into pieces, each fetched and
 * checked by `next_piece` and filled in by `copy_piece`. `read` joins neighbouring pieces before
 * copying; the one that ends a run waits in `pending_`, so the next request at that offset need
 * not locate it again.
 */
#include "disk/mapped_device.h"

#include <algorithm>
#include <cstring>

#include "disk/device_io.h"

namespace qm {

MappedDevice::MappedDevice(std::unique_ptr<Device> file, std::string path,
                           uint64_t virtual_size)
    : file_(std::move(file)), path_(std::move(path)), virtual_size_(virtual_size) {}

Status MappedDevice::seek(uint64_t offset) {
  position_ = offset;
  return {};
}

Status MappedDevice::read_file(uint64_t offset, std::span<uint8_t> out) {
  auto got = read_exact_at(*file_, offset, out);
  if (!got && got.error().kind == ErrorKind::UnexpectedEof) {
    return fail(ErrorKind::InvalidData, path_ + " is truncated");
  }
  return got;
}

Result<Piece> MappedDevice::next_piece(uint64_t offset, uint64_t max_length) {
  // A waiting piece may be cut to the new limit, except a kDecode one, which must be filled whole;
  // if too long, it is dropped and located afresh.
  if (pending_ && pending_offset_ == offset &&
      (pending_->source != PieceSource::kDecode || pending_->length <= max_length)) {
    Piece piece = *pending_;
    pending_.reset();
    if (piece.length > max_length) piece.length = max_length;
    if (piece.source == PieceSource::kBytes) piece.bytes = piece.bytes.first(piece.length);
    return piece;
  }
  pending_.reset();
  auto piece = locate(offset, max_length);
  if (!piece) return piece;
  // A zero length would keep `read` looping forever, and one above max_length would overrun its
  // buffer.
  const bool sized = piece->length > 0 && piece->length <= max_length &&
                     (piece->source != PieceSource::kBytes || piece->bytes.size() >= piece->length);
  // `copy_piece` dereferences parent_ without a test, relying on this one.
  const bool sourced = piece->source != PieceSource::kParent || parent_;
  if (!sized || !sourced) return fail(ErrorKind::InvalidData, path_ + ": damaged block map");
  if (piece->source == PieceSource::kBytes) piece->bytes = piece->bytes.first(piece->length);
  return piece;
}

Status MappedDevice::copy_piece(const Piece& piece, std::span<uint8_t> out) {
  switch (piece.source) {
    case PieceSource::kZero:
      std::memset(out.data(), 0, out.size());
      return {};
    case PieceSource::kBytes:
      std::memcpy(out.data(), piece.bytes.data(), out.size());
      return {};
    case PieceSource::kFile:
      return read_file(piece.offset, out);
    case PieceSource::kParent:
      return read_exact_at(*parent_, piece.offset, out);
    case PieceSource::kDecode:
      return decode(piece, out);
  }
  return {};
}

// Reached when a reader returns a kDecode piece without overriding `decode`.
Status MappedDevice::decode(const Piece&, std::span<uint8_t>) {
  return fail(ErrorKind::InvalidData, path_ + ": damaged block map");
}

// Pieces of the file (or of the parent) that follow each other there are
// read together: the window's 1 MiB read of a disk whose blocks lie in order
// is one read of the file.
Result<size_t> MappedDevice::read(std::span<uint8_t> out) {
  if (position_ >= virtual_size_ || out.empty()) return size_t{0};
  const uint64_t total = std::min<uint64_t>(out.size(), virtual_size_ - position_);
  uint64_t done = 0;
  while (done < total) {
    auto piece = next_piece(position_ + done, total - done);
    if (!piece) return std::unexpected(piece.error());
    if (piece->source == PieceSource::kFile || piece->source == PieceSource::kParent) {
      // Pieces of 64 KiB at file offsets 0x10000 and 0x20000 become one read of 128 KiB; a next
      // one at 0x50000 ends the run.
      while (done + piece->length < total) {
        const uint64_t at = position_ + done + piece->length;
        auto next = next_piece(at, total - done - piece->length);
        if (!next) return std::unexpected(next.error());
        if (next->source != piece->source || next->offset != piece->offset + piece->length) {
          // Nothing is located between here and this piece's use or discard, so a kBytes piece's
          // span stays valid, even into a later `read`.
          pending_ = *next;
          pending_offset_ = at;
          break;
        }
        piece->length += next->length;
      }
    }
    auto copied = copy_piece(*piece, out.subspan(done, piece->length));
    if (!copied) return std::unexpected(copied.error());
    done += piece->length;
  }
  // The position moves only after everything is copied; a failed read leaves it in place, though
  // `out` may be partly filled.
  position_ += total;
  return static_cast<size_t>(total);
}

}  // namespace qm
