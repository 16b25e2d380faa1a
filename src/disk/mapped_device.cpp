#include "disk/mapped_device.h"

#include <algorithm>
#include <cstring>

#include "base/stream_copy.h"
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

Status MappedDevice::copy_piece(uint64_t at, const Piece& piece, std::span<uint8_t> out,
                                bool among_others) {
  switch (piece.source) {
    case PieceSource::kZero:
      std::memset(out.data(), 0, out.size());
      return {};
    case PieceSource::kBytes:
      std::memcpy(out.data(), piece.bytes.data(), out.size());
      return {};
    case PieceSource::kFile:
      if (wide_read_) return read_past_caches(piece, out);
      return read_file(piece.offset, out);
    case PieceSource::kParent:
      if (wide_read_) return read_past_caches(piece, out);
      return read_exact_at(*parent_, piece.offset, out);
    case PieceSource::kDecode:
      return decode_piece(at, piece, out, among_others);
  }
  return {};
}

// A read of more than a window with threads is decoded on another thread
// than this one (the scan's walk read ahead): the bytes of the file go
// through a buffer of this thread's and on past the caches, so that the
// other thread reads them from memory, not from this thread's cache.
Status MappedDevice::read_past_caches(const Piece& piece, std::span<uint8_t> out) {
  if (out.size() < kStreamCopyMinimum) {
    return piece.source == PieceSource::kFile ? read_file(piece.offset, out)
                                              : read_exact_at(*parent_, piece.offset, out);
  }
  if (bounce_.size() == 0) bounce_ = AlignedBuffer(kBounceBytes);
  for (size_t done = 0; done < out.size();) {
    const size_t n = std::min(out.size() - done, bounce_.size());
    const std::span<uint8_t> part(bounce_.data(), n);
    Status got = piece.source == PieceSource::kFile
                     ? read_file(piece.offset + done, part)
                     : read_exact_at(*parent_, piece.offset + done, part);
    if (!got) return got;
    stream_copy(out.data() + done, bounce_.data(), n);
    done += n;
  }
  return {};
}

Status MappedDevice::decode(const Piece& piece, std::span<uint8_t> out) {
  return decode_stored(piece, out);
}

Result<StoredBlock> MappedDevice::stored_block(const Piece&) {
  return fail(ErrorKind::InvalidData, path_ + ": damaged block map");
}

WorkerInflaters& MappedDevice::own_inflaters() {
  if (!inflaters_) inflaters_ = std::make_unique<WorkerInflaters>();
  return *inflaters_;
}

InflatePool& MappedDevice::inflate_pool() {
  if (!pool_) pool_ = std::make_unique<InflatePool>(std::max(threads_, 2u) - 1);
  return *pool_;
}

Status MappedDevice::decode_stored(const Piece& piece, MutableBytes out) {
  auto stored = stored_block(piece);
  if (!stored) return std::unexpected(stored.error());
  WorkerInflaters& inflaters = own_inflaters();
  Inflater& inflater = stored->format == DeflateFormat::kZlib ? inflaters.zlib : inflaters.raw;
  return stored->decode(stored->bytes, out, inflater);
}

// A piece of a read that holds others is handed to the pool to be decoded
// straight into its place; the read waits for it before it returns.
Status MappedDevice::decode_into_read(const Piece& piece, std::span<uint8_t> out) {
  auto stored = stored_block(piece);
  if (!stored) return std::unexpected(stored.error());
  // A job's pieces lie one after the other in the read.
  if (!gathering_.empty() &&
      gathering_.back().out.data() + gathering_.back().out.size() != out.data()) {
    hand_gathered();
  }
  gathering_.push_back({std::move(*stored), out});
  gathering_bytes_ += out.size();
  if (gathering_bytes_ >= kDirectJobBytes) hand_gathered();
  return {};
}

// A job decodes its pieces in order and stops at the first that fails.
void MappedDevice::hand_gathered() {
  if (gathering_.empty()) return;
  auto blocks = std::make_shared<std::vector<DirectBlock>>(std::move(gathering_));
  gathering_.clear();
  gathering_bytes_ = 0;
  // The pieces are decoded into the worker's own buffer, which stays in its
  // cache, and copied on past the caches: the scan decodes them on another
  // thread, which reads them from memory. Large blocks go straight into
  // place.
  auto job = [blocks](WorkerInflaters& inflaters, InflatedBlock& result) {
    const std::span<uint8_t> first = blocks->front().out;
    const size_t total =
        static_cast<size_t>(blocks->back().out.data() + blocks->back().out.size() - first.data());
    const bool through = total <= kDirectJobBytes * 2;
    if (through && inflaters.scratch.size() < total) inflaters.scratch.resize(total);
    for (DirectBlock& direct : *blocks) {
      Inflater& inflater =
          direct.block.format == DeflateFormat::kZlib ? inflaters.zlib : inflaters.raw;
      const std::span<uint8_t> into =
          through ? std::span<uint8_t>(inflaters.scratch)
                        .subspan(static_cast<size_t>(direct.out.data() - first.data()),
                                 direct.out.size())
                  : direct.out;
      result.status = direct.block.decode(direct.block.bytes, into, inflater);
      if (!result.status) break;
    }
    // What a failing piece leaves is the read's, which fails all the same.
    if (through) stream_copy(first.data(), inflaters.scratch.data(), total);
  };
  direct_.push_back(inflate_pool().submit(std::move(job), &direct_));
}

Status MappedDevice::settle_direct() {
  hand_gathered();
  Status first;
  for (InflatePool::Ticket& ticket : direct_) {
    InflatedBlock block = pool_->take(ticket, &own_inflaters());
    if (first && !block.status) first = std::move(block.status);
    if (block.data.capacity() != 0) pool_->recycle(std::move(block.data));
  }
  direct_.clear();
  return first;
}

void MappedDevice::drop_ahead() {
  if (pool_) pool_->drop_queued(&ahead_);
  ahead_.clear();
  ahead_bytes_ = 0;
  next_ahead_ = 0;
}

// A kDecode piece at virtual offset `at`: taken from the pool when it was
// handed out, else decoded here; then, while the reads go forward through
// such pieces, the next ones are handed out.
Status MappedDevice::decode_piece(uint64_t at, const Piece& piece, std::span<uint8_t> out,
                                  bool among_others) {
  if (threads_ <= 1) return decode(piece, out);
  // Only reads of one piece each make a run: a read of several decodes its
  // own pieces side by side and wants nothing ahead.
  const bool forward = run_ > 0 && at == decoded_end_;
  run_ = among_others ? 0 : forward ? run_ + 1 : 1;
  decoded_end_ = at + piece.length;
  // Pieces handed out that the reads went past (read in parts instead).
  while (!ahead_.empty() && ahead_.front().at < at) {
    ahead_bytes_ -= ahead_.front().length;
    ahead_.pop_front();
  }
  Status result;
  if (!ahead_.empty() && ahead_.front().at == at && ahead_.front().length == piece.length) {
    InflatedBlock block = pool_->take(ahead_.front().ticket, &own_inflaters());
    ahead_bytes_ -= ahead_.front().length;
    ahead_.pop_front();
    if (!block.status) {
      drop_ahead();
      return block.status;
    }
    std::memcpy(out.data(), block.data.data(), out.size());
    pool_->recycle(std::move(block.data));
  } else {
    if (!ahead_.empty()) drop_ahead();
    // The pieces of a read of several are decoded side by side; reads of one
    // piece each are what the pool decodes ahead for.
    if (among_others) return decode_into_read(piece, out);
    result = decode(piece, out);
    if (!result) return result;
  }
  if (run_ > 1 && !among_others) hand_ahead();
  return result;
}

// Hands the kDecode pieces after the last one read to the pool, as many as
// the run of reads so far and the bound allow. A piece that cannot be
// located or read is left for the read that meets it, with its error.
void MappedDevice::hand_ahead() {
  pending_.reset();
  InflatePool& pool = inflate_pool();
  if (next_ahead_ < decoded_end_) next_ahead_ = decoded_end_;
  uint64_t passed = 0;  // bytes of other pieces passed over
  while (ahead_.size() < run_ && next_ahead_ < virtual_size_ && passed < kMaxInflatedInFlight) {
    const uint64_t at = next_ahead_;
    auto piece = next_piece(at, std::min(virtual_size_ - at, kMaxInflatedInFlight));
    if (!piece) return;
    if (piece->source != PieceSource::kDecode) {
      next_ahead_ += piece->length;
      passed += piece->length;
      continue;
    }
    if (!ahead_.empty() && ahead_bytes_ + piece->length > kMaxInflatedInFlight) return;
    auto stored = stored_block(*piece);
    if (!stored) return;
    auto block = std::make_shared<StoredBlock>(std::move(*stored));
    const uint64_t length = piece->length;
    auto job = [block, length](WorkerInflaters& inflaters, InflatedBlock& out) {
      out.data.resize(static_cast<size_t>(length));
      Inflater& inflater =
          block->format == DeflateFormat::kZlib ? inflaters.zlib : inflaters.raw;
      out.status = block->decode(block->bytes, out.data, inflater);
    };
    ahead_.push_back({at, length, pool.submit(std::move(job), &ahead_)});
    ahead_bytes_ += length;
    next_ahead_ = at + length;
  }
}

// Pieces of the file (or of the parent) that follow each other there are
// read together: the window's 1 MiB read of a disk whose blocks lie in order
// is one read of the file.
Result<size_t> MappedDevice::read(std::span<uint8_t> out) {
  if (position_ >= virtual_size_ || out.empty()) return size_t{0};
  const uint64_t total = std::min<uint64_t>(out.size(), virtual_size_ - position_);
  // Pieces still decoding into `out` are waited for however the read ends.
  struct Settle {
    MappedDevice& device;
    ~Settle() {
      device.gathering_.clear();
      device.gathering_bytes_ = 0;
      if (!device.direct_.empty()) (void)device.settle_direct();
    }
  } settle{*this};
  // Only the walk over the $MFT read ahead asks for more than a window at a
  // time, and it decodes the bytes on another thread.
  wide_read_ = threads_ > 1 && total > kWindowBytes;
  Status failed = read_pieces(out.first(static_cast<size_t>(total)));
  // A piece decoding beside the others failed before what stopped the read.
  if (!direct_.empty() || !gathering_.empty()) {
    if (Status settled = settle_direct(); !settled) return std::unexpected(settled.error());
  }
  if (!failed) return std::unexpected(failed.error());
  position_ += total;
  return static_cast<size_t>(total);
}

Status MappedDevice::read_pieces(std::span<uint8_t> out) {
  const uint64_t total = out.size();
  uint64_t done = 0;
  while (done < total) {
    auto piece = next_piece(position_ + done, total - done);
    if (!piece) return std::unexpected(piece.error());
    if (piece->source == PieceSource::kFile || piece->source == PieceSource::kParent) {
      while (done + piece->length < total) {
        const uint64_t at = position_ + done + piece->length;
        auto next = next_piece(at, total - done - piece->length);
        if (!next) return std::unexpected(next.error());
        if (next->source != piece->source || next->offset != piece->offset + piece->length) {
          pending_ = *next;
          pending_offset_ = at;
          break;
        }
        piece->length += next->length;
      }
    }
    if (Status copied = copy_piece(position_ + done, *piece, out.subspan(done, piece->length),
                                   piece->length < total);
        !copied) {
      return copied;
    }
    done += piece->length;
  }
  return {};
}

}  // namespace qm
