#include "disk/ewf_disk.h"

#include <algorithm>
#include <array>
#include <deque>
#include <limits>
#include <vector>

#include "base/adler32.h"
#include "base/md5.h"
#include "base/sha1.h"
#include "disk/ewf_layout.h"
#include "disk/ewf_sections.h"
#include "disk/ewf_tables.h"
#include "disk/inflate_pool.h"
#include "disk/inflater.h"
#include "disk/mapped_device.h"

namespace qm {

namespace {

constexpr size_t kHeldTables = 2;
constexpr size_t kOpenSegments = 2;

// The chunk tables of one segment, as far as the media uses them.
struct LoadedTables {
  size_t segment = 0;
  std::vector<EwfGroupTable> groups;
  uint64_t last_use = 0;
};

// A slot whose chunk is the largest uint64_t holds nothing usable. Fresh slots also have last_use
// 0, below any clock_ value a lookup sets, so they are filled before a decoded chunk is evicted.
struct CachedChunk {
  uint64_t chunk = std::numeric_limits<uint64_t>::max();
  std::vector<uint8_t> data;
  uint64_t last_use = 0;
};

// What decoding a chunk needs besides its stored bytes.
struct ChunkFacts {
  std::shared_ptr<const std::string> segment;  // its path, for messages
  uint64_t chunk = 0;
  bool compressed = false;
  uint64_t chunk_size = 0;
  uint64_t length = 0;  // bytes of media the chunk holds

  // "SEGMENT: chunk N", made only for a message.
  std::string name() const { return *segment + ": chunk " + std::to_string(chunk); }
};

// A chunk as its segment stores it, read and ready to be decoded on any
// thread: compressed, or plain with its Adler-32 after the media bytes.
struct StoredChunk {
  ChunkFacts facts;
  std::vector<uint8_t> bytes;
};

// A chunk handed to the pool, in the order the scan will ask for it.
struct AheadChunk {
  uint64_t chunk = 0;
  InflatePool::Ticket ticket;
};

// Inflates or checks the stored bytes of a chunk into `out`: its media bytes
// for a plain chunk, chunk_size bytes for a compressed one, of which the
// first `length` are its media. The message says which chunk is damaged and
// how.
Status decode_chunk_into(const ChunkFacts& facts, Bytes stored, MutableBytes out,
                         Inflater& inflater) {
  const uint64_t length = facts.length;
  if (!facts.compressed) {
    if (adler32_of(stored.first(length)) != u32_at(stored, length)) {
      return fail(ErrorKind::InvalidData, facts.name() + " fails its Adler-32 check");
    }
    std::copy_n(stored.begin(), length, out.begin());
    return {};
  }
  auto produced = inflater.inflate(stored, out);
  if (!produced && produced.error().kind == ErrorKind::OutOfMemory) {
    return fail(ErrorKind::OutOfMemory, "out of memory");
  }
  if (!produced || !inflater.ended()) {
    return fail(ErrorKind::InvalidData, facts.name() + " does not inflate");
  }
  if (*produced < length) {
    return fail(ErrorKind::InvalidData, facts.name() + " inflates to fewer bytes than it holds");
  }
  return {};
}

// The same into a buffer of the chunk's media bytes.
Status decode_stored_chunk(const StoredChunk& stored, Inflater& inflater,
                           std::vector<uint8_t>& out) {
  const ChunkFacts& facts = stored.facts;
  out.resize(static_cast<size_t>(facts.compressed ? facts.chunk_size : facts.length));
  if (Status decoded = decode_chunk_into(facts, stored.bytes, out, inflater); !decoded) {
    return decoded;
  }
  out.resize(static_cast<size_t>(facts.length));
  return {};
}

// Holds a segment other than the first. The Device lives on the heap, so pointers to it survive
// when open_ moves its elements, but not when the slot is reused.
struct OpenSegment {
  size_t segment = 0;
  std::unique_ptr<Device> file;
  uint64_t last_use = 0;
};

class EwfDisk final : public MappedDevice {
 public:
  EwfDisk(std::unique_ptr<Device> file, const std::string& path, EwfLayout layout, OpenFile open,
          unsigned threads)
      : MappedDevice(std::move(file), path, layout.volume.media_size),
        layout_(std::move(layout)),
        open_file_(std::move(open)) {
    set_logical_sector_size(layout_.volume.bytes_per_sector);
    set_inflate_threads(threads);
    for (const EwfSegment& segment : layout_.segments) {
      segment_paths_.push_back(std::make_shared<const std::string>(segment.path));
    }
    const uint64_t chunk = layout_.volume.chunk_size;
    set_decode_block_bytes(chunk);
    chunks_.resize(chunk <= (1u << 20) ? 4 : 2);
    if (threads > 1) {
      // The chunks in flight: their inflated bytes within the bound, and a
      // few jobs queued for every worker.
      most_ahead_ = static_cast<size_t>(
          std::clamp<uint64_t>(kMaxInflatedInFlight / std::max<uint64_t>(chunk, 1), 1,
                               uint64_t{32} * threads));
    }
  }


  EwfDisk(const EwfDisk&) = delete;
  EwfDisk& operator=(const EwfDisk&) = delete;

  Result<std::string> verify();

 protected:
  Result<Piece> locate(uint64_t offset, uint64_t max_length) override {
    const uint64_t chunk_size = layout_.volume.chunk_size;
    const uint64_t chunk = offset / chunk_size;
    const uint64_t within = offset - chunk * chunk_size;
    // With threads, a whole chunk under the read that no cache holds is
    // decoded straight into it, beside the read's other chunks; a part of
    // one goes through the cache, so that the rest is not inflated again.
    if (inflate_threads() > 1 && within == 0 && max_length >= chunk_size &&
        media_length(chunk) == chunk_size && !holds_chunk(chunk)) {
      Piece whole;
      whole.source = PieceSource::kDecode;
      whole.length = chunk_size;
      whole.offset = chunk;
      return whole;
    }
    auto bytes = chunk_bytes(chunk);
    if (!bytes) return std::unexpected(bytes.error());
    Piece piece;
    piece.source = PieceSource::kBytes;
    piece.length = std::min(max_length, bytes->size() - within);
    piece.bytes = bytes->subspan(within, piece.length);
    return piece;
  }

  // A kDecode piece names its chunk by number.
  Result<StoredBlock> stored_block(const Piece& piece) override {
    auto stored = read_stored_chunk(piece.offset);
    if (!stored) return std::unexpected(stored.error());
    StoredBlock block;
    block.bytes = std::move(stored->bytes);
    block.format = DeflateFormat::kZlib;
    block.decode = [facts = std::move(stored->facts)](Bytes bytes, MutableBytes out,
                                                      Inflater& inflater) {
      return decode_chunk_into(facts, bytes, out, inflater);
    };
    return block;
  }

 private:
  // The media bytes in a chunk: a full chunk except perhaps at the end. Media of 100000 bytes in
  // 32768-byte chunks leaves 1696 for chunk 3. The chunk must start before media_size, or the
  // unsigned subtraction wraps.
  uint64_t media_length(uint64_t chunk) const {
    const uint64_t start = chunk * layout_.volume.chunk_size;
    return std::min(layout_.volume.chunk_size, layout_.volume.media_size - start);
  }

  Result<Device*> segment_file(size_t index);
  Result<LoadedTables*> tables_of(size_t index);
  Result<Bytes> chunk_bytes(uint64_t chunk);
  uint64_t chunk_count() const {
    const EwfVolume& volume = layout_.volume;
    return (volume.media_size + volume.chunk_size - 1) / volume.chunk_size;
  }
  Result<StoredChunk> read_stored_chunk(uint64_t chunk);
  // Makes `out` the `length` bytes at `offset` of segment `index` (open as
  // `file`), through the stretch read last.
  Status read_stored(size_t index, Device& file, uint64_t offset, size_t length,
                     std::vector<uint8_t>& out);
  bool holds_chunk(uint64_t chunk) const {
    return std::any_of(chunks_.begin(), chunks_.end(),
                       [chunk](const CachedChunk& cached) { return cached.chunk == chunk; });
  }
  Status decode_chunk(uint64_t chunk, std::vector<uint8_t>& out);
  void hand_ahead(uint64_t after);

  EwfLayout layout_;
  OpenFile open_file_;
  uint64_t clock_ = 0;
  std::vector<OpenSegment> open_;
  std::vector<LoadedTables> tables_;
  std::vector<CachedChunk> chunks_;
  // A stretch of one segment's stored chunks, read at once; its bytes are
  // those of the segment at `start`, or it holds none.
  struct StoredStretch {
    size_t segment = SIZE_MAX;
    uint64_t start = 0;
    std::vector<uint8_t> bytes;
  };
  static constexpr uint64_t kStretchBytes = uint64_t{1} << 20;
  StoredStretch stretch_;
  // Each segment's path, shared by the chunks handed to other threads.
  std::vector<std::shared_ptr<const std::string>> segment_paths_;
  Inflater inflater_{DeflateFormat::kZlib};
  // With more than one thread: the chunks after the last one read that the
  // pool inflates, in order, for reads of parts of chunks (and the check of
  // the whole image). Read ahead only while the reads go forward chunk after
  // chunk.
  size_t most_ahead_ = 0;
  std::deque<AheadChunk> ahead_;
  uint64_t next_ahead_ = 0;        // the chunk to hand out after the last in ahead_
  uint64_t last_decoded_ = std::numeric_limits<uint64_t>::max();
  uint64_t run_ = 0;  // chunks decoded one after the other up to the last
};

Result<Device*> EwfDisk::segment_file(size_t index) {
  if (index == 0) return &file();
  ++clock_;
  for (OpenSegment& open : open_) {
    if (open.segment == index) {
      open.last_use = clock_;
      return open.file.get();
    }
  }
  // The least recently used one is closed before the next is opened.
  OpenSegment* slot = nullptr;
  if (open_.size() < kOpenSegments) {
    slot = &open_.emplace_back();
  } else {
    slot = &*std::min_element(open_.begin(), open_.end(),
                              [](const auto& a, const auto& b) { return a.last_use < b.last_use; });
    slot->file.reset();
  }
  const std::string& path = layout_.segments[index].path;
  auto file = open_file_(path);
  if (!file) {
    open_.erase(open_.begin() + (slot - open_.data()));
    if (file.error().kind != ErrorKind::Os) return std::unexpected(file.error());
    return fail(ErrorKind::InvalidData, path + ": segment " + std::to_string(index + 1) +
                                            " is missing");
  }
  *slot = {index, std::move(*file), clock_};
  return slot->file.get();
}

Result<LoadedTables*> EwfDisk::tables_of(size_t index) {
  ++clock_;
  for (LoadedTables& loaded : tables_) {
    if (loaded.segment == index) {
      loaded.last_use = clock_;
      return &loaded;
    }
  }
  const EwfSegment& segment = layout_.segments[index];
  auto file = segment_file(index);
  if (!file) return std::unexpected(file.error());
  const EwfVolume& volume = layout_.volume;
  auto groups = load_ewf_tables(**file, segment,
                                (volume.media_size + volume.chunk_size - 1) / volume.chunk_size);
  if (!groups) return std::unexpected(groups.error());
  LoadedTables loaded{index, std::move(*groups), clock_};
  if (tables_.size() < kHeldTables) {
    tables_.push_back(std::move(loaded));
    return &tables_.back();
  }
  auto oldest = std::min_element(tables_.begin(), tables_.end(), [](const auto& a, const auto& b) {
    return a.last_use < b.last_use;
  });
  *oldest = std::move(loaded);
  return &*oldest;
}

// Finds chunk `chunk` in its segment's table and reads its stored bytes.
Result<StoredChunk> EwfDisk::read_stored_chunk(uint64_t chunk) {
  const auto& segments = layout_.segments;
  const auto holder = std::upper_bound(segments.begin(), segments.end(), chunk,
                                       [](uint64_t c, const EwfSegment& s) { return c < s.first_chunk; });
  const size_t index = static_cast<size_t>(holder - segments.begin()) - 1;
  const EwfSegment& segment = segments[index];
  // Made only for a message.
  const auto name = [&] { return segment.path + ": chunk " + std::to_string(chunk); };
  auto tables = tables_of(index);
  if (!tables) return std::unexpected(tables.error());
  size_t g = 0;
  while (g + 1 < segment.groups.size() && segment.groups[g + 1].first_chunk <= chunk) ++g;
  const EwfTableGroup& group = segment.groups[g];
  const Bytes data = (*tables)->groups[g].data;
  const EwfTableHeader& header = (*tables)->groups[g].header;
  if (chunk - group.first_chunk >= header.entry_count) {
    return fail(ErrorKind::InvalidData, name() + " is not in its segment's chunk table");
  }
  const auto entry_index = static_cast<uint32_t>(chunk - group.first_chunk);
  const EwfTableEntry entry = ewf_table_entry(data, header, entry_index);
  const uint64_t end = entry_index + 1 < header.entry_count
                           ? ewf_table_entry(data, header, entry_index + 1).offset
                           : group.data_end;
  if (entry.offset >= segment.size || end > segment.size) {
    return fail(ErrorKind::InvalidData, name() + " lies past the end of the segment");
  }
  if (end <= entry.offset) {
    return fail(ErrorKind::InvalidData, name() + " has no stored bytes in the chunk table");
  }
  auto file = segment_file(index);
  if (!file) return std::unexpected(file.error());
  const uint64_t length = media_length(chunk);
  const uint64_t stored = end - entry.offset;
  StoredChunk out{{segment_paths_[index], chunk, entry.compressed, layout_.volume.chunk_size,
                   length},
                  {}};
  if (!entry.compressed) {
    if (stored < length + 4) {
      return fail(ErrorKind::InvalidData, name() + " is stored shorter than the chunk");
    }
    if (auto got = read_stored(index, **file, entry.offset, static_cast<size_t>(length + 4),
                               out.bytes);
        !got) {
      return std::unexpected(got.error());
    }
    return out;
  }
  // zlib never grows a chunk by more than a few bytes per 16 KiB, so no more
  // than this is read: the last chunk of a table is bounded only by the end
  // of its sectors section, which may hold more after it; the stream's own
  // end tells where it stops.
  const uint64_t most = layout_.volume.chunk_size + layout_.volume.chunk_size / 8 + 1024;
  if (auto got = read_stored(index, **file, entry.offset,
                             static_cast<size_t>(std::min(stored, most)), out.bytes);
      !got) {
    return std::unexpected(got.error());
  }
  return out;
}

// Chunks lie one after the other in their segment: the stored bytes of the
// chunks that follow are read with the first, a stretch at a time.
Status EwfDisk::read_stored(size_t index, Device& file, uint64_t offset, size_t length,
                            std::vector<uint8_t>& out) {
  const EwfSegment& segment = layout_.segments[index];
  StoredStretch& stretch = stretch_;
  const auto holds = [&] {
    return stretch.segment == index && offset >= stretch.start &&
           length <= stretch.bytes.size() && offset - stretch.start <= stretch.bytes.size() - length;
  };
  if (!holds() && length <= kStretchBytes / 2 && offset < segment.size &&
      segment.size - offset >= length) {
    stretch.segment = SIZE_MAX;
    stretch.bytes.resize(static_cast<size_t>(std::min(kStretchBytes, segment.size - offset)));
    if (read_ewf_segment(file, segment.path, offset, stretch.bytes)) {
      stretch.segment = index;
      stretch.start = offset;
    }
  }
  if (!holds()) {
    out.resize(length);
    return read_ewf_segment(file, segment.path, offset, out);
  }
  const auto from = stretch.bytes.begin() + static_cast<std::ptrdiff_t>(offset - stretch.start);
  out.assign(from, from + static_cast<std::ptrdiff_t>(length));
  return {};
}

Status EwfDisk::decode_chunk(uint64_t chunk, std::vector<uint8_t>& out) {
  auto stored = read_stored_chunk(chunk);
  if (!stored) return std::unexpected(stored.error());
  return decode_stored_chunk(*stored, inflater_, out);
}

// Hands the chunks from `after` + 1 on to the pool, up to the bound. A chunk
// whose stored bytes cannot be found or read is left for the scan to meet in
// its turn, with its error; nothing after it is handed out.
void EwfDisk::hand_ahead(uint64_t after) {
  if (next_ahead_ <= after) next_ahead_ = after + 1;
  // As far ahead as the reads have come forward, up to the bound: a short
  // run of reads costs few chunks inflated in vain.
  const size_t wanted = static_cast<size_t>(std::min<uint64_t>(most_ahead_, run_));
  while (ahead_.size() < wanted && next_ahead_ < chunk_count()) {
    auto stored = read_stored_chunk(next_ahead_);
    if (!stored) return;
    auto job = [stored = std::make_shared<StoredChunk>(std::move(*stored))](
                   WorkerInflaters& inflaters, InflatedBlock& block) {
      block.status = decode_stored_chunk(*stored, inflaters.zlib, block.data);
    };
    ahead_.push_back({next_ahead_, inflate_pool().submit(std::move(job), &ahead_)});
    ++next_ahead_;
  }
}


Result<Bytes> EwfDisk::chunk_bytes(uint64_t chunk) {
  ++clock_;
  for (CachedChunk& cached : chunks_) {
    if (cached.chunk == chunk) {
      cached.last_use = clock_;
      return Bytes(cached.data);
    }
  }
  auto oldest = std::min_element(chunks_.begin(), chunks_.end(), [](const auto& a, const auto& b) {
    return a.last_use < b.last_use;
  });
  oldest->chunk = std::numeric_limits<uint64_t>::max();
  const bool forward = last_decoded_ != std::numeric_limits<uint64_t>::max() &&
                       chunk == last_decoded_ + 1;
  last_decoded_ = chunk;
  run_ = forward ? run_ + 1 : 0;
  const bool threads = inflate_threads() > 1;
  if (threads && !ahead_.empty() && ahead_.front().chunk == chunk) {
    InflatedBlock block = inflate_pool().take(ahead_.front().ticket);
    ahead_.pop_front();
    if (!block.status) {
      // Read again on this thread from here on, the error first.
      inflate_pool().drop_queued(&ahead_);
      ahead_.clear();
      next_ahead_ = 0;
      return std::unexpected(block.status.error());
    }
    oldest->data.swap(block.data);
    inflate_pool().recycle(std::move(block.data));
  } else {
    if (threads && !ahead_.empty()) {
      // A read elsewhere: what was handed out is not needed.
      inflate_pool().drop_queued(&ahead_);
      ahead_.clear();
      next_ahead_ = 0;
    }
    if (auto decoded = decode_chunk(chunk, oldest->data); !decoded) {
      return std::unexpected(decoded.error());
    }
  }
  if (threads && forward) hand_ahead(chunk);
  oldest->chunk = chunk;
  oldest->last_use = clock_;
  return Bytes(oldest->data);
}

// A damaged stored hash or the lack of one is reported before any chunk is read. When both hashes
// are stored both must match, and MD5 is compared first, so a media error is reported as an MD5
// mismatch.
Result<std::string> EwfDisk::verify() {
  const EwfHashes& stored = layout_.hashes;
  if (!layout_.hash_error.empty()) return fail(ErrorKind::InvalidData, layout_.hash_error);
  if (!stored.md5 && !stored.sha1) {
    return fail(ErrorKind::InvalidData, path() + " holds no MD5 or SHA-1 of its media to verify");
  }
  Md5 md5;
  Sha1 sha1;
  const EwfVolume& v = layout_.volume;
  // Rounded up, so a partly filled last chunk counts: 100000 bytes in 32768-byte chunks make 4.
  const uint64_t count = (v.media_size + v.chunk_size - 1) / v.chunk_size;
  // Both hashes depend on byte order, so the chunks go in ascending order; the last is already cut
  // to the media's length.
  for (uint64_t chunk = 0; chunk < count; ++chunk) {
    auto bytes = chunk_bytes(chunk);
    if (!bytes) return std::unexpected(bytes.error());
    if (stored.md5) md5.update(*bytes);
    if (stored.sha1) sha1.update(*bytes);
  }
  std::string found;
  if (stored.md5) {
    const auto digest = md5.finish();
    if (digest != *stored.md5) {
      return fail(ErrorKind::InvalidData, path() + ": the media's MD5 is " + hex_digits(digest) +
                                              ", the image records " + hex_digits(*stored.md5));
    }
    found = "MD5 " + hex_digits(digest);
  }
  if (stored.sha1) {
    const auto digest = sha1.finish();
    if (digest != *stored.sha1) {
      return fail(ErrorKind::InvalidData, path() + ": the media's SHA-1 is " +
                                              hex_digits(digest) + ", the image records " +
                                              hex_digits(*stored.sha1));
    }
    found += (found.empty() ? "SHA-1 " : ", SHA-1 ") + hex_digits(digest);
  }
  return path() + ": image verified (" + found + ")";
}

}  // namespace

Result<std::unique_ptr<Device>> open_ewf(std::unique_ptr<Device> file, const std::string& path,
                                         ImageChain& chain) {
  auto layout = walk_ewf_segments(*file, path, chain.open_file);
  if (!layout) return std::unexpected(layout.error());
  return std::make_unique<EwfDisk>(std::move(file), path, std::move(*layout), chain.open_file,
                                   chain.threads);
}

// The cast is what tells an image of this kind from other devices, so a disk wrapped in another
// Device gives none.
std::optional<Result<std::string>> verify_ewf_disk(Device& disk) {
  auto* ewf = dynamic_cast<EwfDisk*>(&disk);
  if (!ewf) return std::nullopt;
  return ewf->verify();
}

}  // namespace qm
