// MappedDevice: the common base of the image readers whose virtual disk is a
// map of stretches (blocks, grains, clusters, chunks) onto the image file,
// a parent disk, zeros or bytes the reader decoded itself.
//
// A reader says, for one virtual offset, where the bytes from there on come
// from (`locate`); the base does the rest of the Device: it serves a read
// with as few reads of the file and the parent as the map allows, merging
// pieces that follow each other in the file (or in the parent) into one read,
// filling zero pieces without reading, and copying decoded pieces. A read at
// or past the virtual size returns 0 bytes, as at the end of a volume. The
// file and the parent are read only, through read_exact_at; a read of the
// file that meets its end is the error "PATH is truncated".
//
// Invariant of `locate`: it is called with offset < size and max_length > 0
// and returns a piece of 1 to max_length bytes; a kBytes piece's bytes stay
// valid until the next call of `locate`; a kDecode piece is never cut
// shorter than located, nor joined to another. A piece that breaks this is the
// error "PATH: damaged block map", never a read outside a buffer.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/little_endian.h"
#include "disk/inflate_pool.h"
#include "disk/inflater.h"
#include "platform/aligned_buffer.h"
#include "platform/device.h"

namespace qm {

enum class PieceSource {
  kZero,    // reads as zeros
  kFile,    // from the image file at `offset`
  kParent,  // from the parent disk (backing file) at `offset`
  kBytes,   // from `bytes`, which the reader decoded (an inflated grain)
  kDecode,  // decoded by the reader's `decode` straight into the read's buffer
};

struct Piece {
  PieceSource source = PieceSource::kZero;
  uint64_t length = 0;
  uint64_t offset = 0;
  std::span<const uint8_t> bytes;
  uint64_t stored_length = 0;  // kDecode: the reader's own (a compressed block's bytes)
};

// A kDecode piece's stored bytes, read by the reader, and how they decode:
// `decode` may run on any thread and touches nothing but what it captured.
struct StoredBlock {
  std::vector<uint8_t> bytes;
  DeflateFormat format = DeflateFormat::kRaw;
  std::function<Status(Bytes stored, MutableBytes out, Inflater& inflater)> decode;
};

class MappedDevice : public Device {
 public:
  Status seek(uint64_t offset) final;
  Result<size_t> read(std::span<uint8_t> out) final;
  Result<uint64_t> size() final { return virtual_size_; }
  uint32_t logical_sector_size() override { return sector_size_; }
  // With more than one thread, for a reader that decodes blocks: reads of
  // kDirectReadBytes, or of 16 decoded blocks where those are large, up to
  // kLargestDirectRead, whose pieces are decoded side by side.
  uint64_t preferred_read_bytes() override {
    if (threads_ <= 1 || decode_block_bytes_ == 0) return 0;
    return std::clamp(decode_block_bytes_ * 16, kDirectReadBytes, kLargestDirectRead);
  }
  static constexpr uint64_t kDirectReadBytes = uint64_t{8} << 20;
  static constexpr uint64_t kLargestDirectRead = uint64_t{16} << 20;

  // With more than one thread, kDecode pieces are decoded on a pool of
  // threads (made when first needed: one fewer workers, the reading thread
  // helping while it waits): the pieces of a read that holds more than one
  // straight into the read's buffer, all at once, before the read returns;
  // those that come next while reads of one piece each go forward through
  // them ahead, at most kMaxInflatedInFlight bytes at a time. The bytes read
  // and the errors, each at the read that meets its piece and the first of
  // a read's pieces first, are those of the reading without a pool.
  void set_inflate_threads(unsigned threads) { threads_ = threads; }

 protected:
  // `path` names the image in messages.
  MappedDevice(std::unique_ptr<Device> file, std::string path, uint64_t virtual_size);

  virtual Result<Piece> locate(uint64_t offset, uint64_t max_length) = 0;

  // Fills `out` (piece.length bytes) with a kDecode piece's bytes: a whole
  // block the reader would otherwise decode into a buffer of its own and
  // copy (a compressed cluster under a window's read). It is called for the
  // piece `locate` returned last, before `locate` is called again. By
  // default: the piece's stored_block, decoded on this thread.
  virtual Status decode(const Piece& piece, std::span<uint8_t> out);

  // Reads a kDecode piece's stored bytes for `decode` or the pool; it may
  // call `locate`'s caches, never `locate` itself. By default: none (the
  // error "PATH: damaged block map").
  virtual Result<StoredBlock> stored_block(const Piece& piece);

  // The piece's stored block decoded on this thread into `out`.
  Status decode_stored(const Piece& piece, MutableBytes out);

  // The pool of the reader's threads, made when first needed; only with
  // more than one thread.
  InflatePool& inflate_pool();
  unsigned inflate_threads() const { return threads_; }

  void set_parent(std::unique_ptr<Device> parent) { parent_ = std::move(parent); }
  // The bytes of the blocks the reader decodes (clusters, grains, chunks),
  // when it decodes any.
  void set_decode_block_bytes(uint64_t bytes) { decode_block_bytes_ = bytes; }
  void set_logical_sector_size(uint32_t bytes) { sector_size_ = bytes; }

  Device& file() { return *file_; }
  Device* parent() { return parent_.get(); }
  const std::string& path() const { return path_; }

  // Reads file bytes for the reader's own tables, with the same message for
  // a file that ends too soon.
  Status read_file(uint64_t offset, std::span<uint8_t> out);

 private:
  struct AheadBlock {
    uint64_t at = 0;  // virtual offset
    uint64_t length = 0;
    InflatePool::Ticket ticket;
  };

  Result<Piece> next_piece(uint64_t offset, uint64_t max_length);
  // Fills `out` from position_ on, piece by piece.
  Status read_pieces(std::span<uint8_t> out);
  // `among_others`: the read holds more than this piece.
  Status copy_piece(uint64_t at, const Piece& piece, std::span<uint8_t> out, bool among_others);
  Status decode_piece(uint64_t at, const Piece& piece, std::span<uint8_t> out,
                      bool among_others);
  Status decode_into_read(const Piece& piece, std::span<uint8_t> out);
  Status read_past_caches(const Piece& piece, std::span<uint8_t> out);
  // Hands the pieces gathered for one job to the pool.
  void hand_gathered();
  // Waits for the pieces decoding into the read's buffer: the first failure.
  Status settle_direct();
  WorkerInflaters& own_inflaters();
  void drop_ahead();
  void hand_ahead();

  std::unique_ptr<Device> file_;
  std::unique_ptr<Device> parent_;
  std::string path_;
  uint64_t virtual_size_;
  uint32_t sector_size_ = 0;
  uint64_t position_ = 0;
  // A piece located while merging that did not join the read before it; it
  // starts at `pending_offset_`.
  std::optional<Piece> pending_;
  uint64_t pending_offset_ = 0;
  std::unique_ptr<WorkerInflaters> inflaters_;  // this thread's, made when first needed
  // Decoding ahead: the pieces handed to the pool, in virtual order.
  unsigned threads_ = 1;
  uint64_t decode_block_bytes_ = 0;
  std::unique_ptr<InflatePool> pool_;
  // The pieces of the current read decoding straight into its buffer, in
  // the read's order; none outside `read`.
  std::vector<InflatePool::Ticket> direct_;
  // Pieces of the read that follow each other, gathered into one job of
  // about kDirectJobBytes: small blocks (E01's chunks) cost fewer jobs.
  struct DirectBlock {
    StoredBlock block;
    std::span<uint8_t> out;
  };
  static constexpr uint64_t kDirectJobBytes = uint64_t{128} << 10;
  std::vector<DirectBlock> gathering_;
  uint64_t gathering_bytes_ = 0;
  // The file's bytes of a read decoded elsewhere pass through here.
  // Page-aligned, for the system's copy into it to go at full speed.
  static constexpr size_t kBounceBytes = size_t{256} << 10;
  AlignedBuffer bounce_;
  // The volume reader's window: a read larger than it is a part of the
  // $MFT's walk read ahead, which decodes it on another thread.
  static constexpr uint64_t kWindowBytes = uint64_t{1} << 20;
  bool wide_read_ = false;
  std::deque<AheadBlock> ahead_;
  uint64_t ahead_bytes_ = 0;
  uint64_t next_ahead_ = 0;     // where the search for the next piece to hand out starts
  uint64_t decoded_end_ = 0;    // the end of the last kDecode piece read
  uint64_t run_ = 0;            // kDecode pieces read one right after the other
};

}  // namespace qm
