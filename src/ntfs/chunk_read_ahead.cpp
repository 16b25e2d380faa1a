#include "ntfs/chunk_read_ahead.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "ntfs/mft_scan.h"
#include "ntfs/volume_reader.h"
#include "platform/aligned_buffer.h"

namespace qm {

namespace {

// Bytes of each buffer: a window, or the device's larger reads, or one
// record, whichever is largest, but never more than the walk's requests.
uint64_t part_buffer_bytes(uint64_t chunk_bytes, uint64_t record_size, uint64_t preferred) {
  const uint64_t part = std::clamp(preferred, VolumeReader::kWindowSize, kReadAheadLargestPart);
  return std::min(chunk_bytes, std::max(part, record_size));
}

// The bytes of the next part of a request, from byte `done` of the `n` at
// volume offset `offset` and $MFT position `position` on: all that is left
// when it fits in a buffer, else a part that ends where a window does and a
// record does, so that the reads of the next part go straight into place.
uint64_t next_part(uint64_t offset, uint64_t n, uint64_t position, uint64_t done,
                   uint64_t buffer_bytes, uint64_t record_size) {
  const uint64_t left = n - done;
  if (left <= buffer_bytes) return left;
  const uint64_t start = offset + done;
  const uint64_t window_end = (start + buffer_bytes) / VolumeReader::kWindowSize *
                              VolumeReader::kWindowSize;
  if (window_end > start && (position + done + (window_end - start)) % record_size == 0) {
    return window_end - start;
  }
  // Whole records from the part's first record boundary on.
  const uint64_t into = (position + done) % record_size;
  const uint64_t lead = into == 0 ? 0 : record_size - into;
  const uint64_t whole = (buffer_bytes - std::min(lead, buffer_bytes)) / record_size * record_size;
  return whole == 0 ? std::min(left, buffer_bytes) : lead + whole;
}

// A request read into buffer `buffer`.
struct ReadChunk {
  size_t buffer = 0;
  uint64_t length = 0;
  uint64_t position = 0;
};

// What the two threads share, every field under `mutex`.
struct Handoff {
  std::mutex mutex;
  std::condition_variable freed;  // a buffer came back, or the walk is to stop
  std::condition_variable filled;  // a request was read, or the walk ended
  std::deque<size_t> free;
  std::deque<ReadChunk> read;
  bool stop = false;
  bool ended = false;
  Status result;
  std::exception_ptr thrown;
};

// The reading thread's walk.
void read_requests(VolumeReader& reader, const MftMap& map, const NtfsGeometry& geometry,
                   uint64_t chunk_bytes, std::vector<std::span<uint8_t>>& buffers,
                   Handoff& handoff) {
  Status walked;
  std::exception_ptr thrown;
  const uint64_t record_size = geometry.record_size;
  const uint64_t buffer_bytes = buffers.front().size();
  // A device whose reads are the system's copy (a raw volume, an image file
  // read as it lies) is read through the window and copied past the caches,
  // so that the decoding thread reads each part from memory; one that
  // decodes its blocks on other threads (a compressed image) is read
  // straight into place.
  const bool past_caches = reader.preferred_read_bytes() == 0;
  try {
    walked = for_each_chunk(
        map, geometry, chunk_bytes, [&](uint64_t offset, uint64_t n, uint64_t position) -> Status {
          for (uint64_t done = 0; done < n;) {
            const uint64_t part = next_part(offset, n, position, done, buffer_bytes, record_size);
            size_t index = 0;
            {
              std::unique_lock lock(handoff.mutex);
              handoff.freed.wait(lock, [&] { return handoff.stop || !handoff.free.empty(); });
              // The decoding has stopped: nothing is wanted any more, and
              // nobody will see this status.
              if (handoff.stop) return fail(ErrorKind::InvalidData, "the walk was stopped");
              index = handoff.free.front();
              handoff.free.pop_front();
            }
            const std::span<uint8_t> bytes = buffers[index].first(part);
            Status got = past_caches ? reader.read_exact_at_past_caches(offset + done, bytes)
                                     : reader.read_exact_at(offset + done, bytes);
            if (!got) return got;
            {
              std::lock_guard lock(handoff.mutex);
              handoff.read.push_back({index, part, position + done});
            }
            handoff.filled.notify_one();
            done += part;
          }
          return {};
        });
  } catch (...) {
    thrown = std::current_exception();
  }
  {
    std::lock_guard lock(handoff.mutex);
    handoff.ended = true;
    handoff.result = std::move(walked);
    handoff.thrown = std::move(thrown);
  }
  handoff.filled.notify_one();
}

// Stops the reading thread and waits for it, however the decoding leaves.
struct JoinOnExit {
  Handoff& handoff;
  std::thread& thread;
  ~JoinOnExit() {
    {
      std::lock_guard lock(handoff.mutex);
      handoff.stop = true;
    }
    handoff.freed.notify_all();
    thread.join();
  }
};

// The same walk on this thread, part by part into the first buffer: where
// no thread can be started.
Status read_requests_in_turn(VolumeReader& reader, const MftMap& map,
                             const NtfsGeometry& geometry, uint64_t chunk_bytes,
                             std::span<uint8_t> buffer, const ReadRequestVisitor& on_read) {
  const uint64_t record_size = geometry.record_size;
  return for_each_chunk(
      map, geometry, chunk_bytes, [&](uint64_t offset, uint64_t n, uint64_t position) -> Status {
        for (uint64_t done = 0; done < n;) {
          const uint64_t part = next_part(offset, n, position, done, buffer.size(), record_size);
          const std::span<uint8_t> bytes = buffer.first(part);
          if (Status got = reader.read_exact_at(offset + done, bytes); !got) return got;
          on_read(bytes, position + done);
          done += part;
        }
        return {};
      });
}

}  // namespace

Status read_chunks_ahead(VolumeReader& reader, const MftMap& map, const NtfsGeometry& geometry,
                         uint64_t chunk_bytes, const ReadRequestVisitor& on_read) {
  if (geometry.record_size == 0 || chunk_bytes == 0) return {};
  // The buffers are parts of one block, which is then large enough for
  // large pages.
  const uint64_t buffer_bytes =
      part_buffer_bytes(chunk_bytes, geometry.record_size, reader.preferred_read_bytes());
  AlignedBuffer block(static_cast<size_t>(buffer_bytes * kReadAheadBuffers));
  std::vector<std::span<uint8_t>> buffers;
  for (size_t i = 0; i < kReadAheadBuffers; ++i) {
    buffers.push_back(block.span().subspan(static_cast<size_t>(i * buffer_bytes),
                                           static_cast<size_t>(buffer_bytes)));
  }
  Handoff handoff;
  for (size_t i = 0; i < kReadAheadBuffers; ++i) handoff.free.push_back(i);

  std::thread thread;
  try {
    thread = std::thread(read_requests, std::ref(reader), std::cref(map), std::cref(geometry),
                         chunk_bytes, std::ref(buffers), std::ref(handoff));
  } catch (const std::system_error&) {
    return read_requests_in_turn(reader, map, geometry, chunk_bytes, buffers.front(), on_read);
  }
  {
    JoinOnExit join{handoff, thread};
    while (true) {
      ReadChunk chunk;
      {
        std::unique_lock lock(handoff.mutex);
        handoff.filled.wait(lock, [&] { return handoff.ended || !handoff.read.empty(); });
        if (handoff.read.empty()) break;  // ended, every request read handed out
        chunk = handoff.read.front();
        handoff.read.pop_front();
      }
      on_read(buffers[chunk.buffer].first(chunk.length), chunk.position);
      {
        std::lock_guard lock(handoff.mutex);
        handoff.free.push_back(chunk.buffer);
      }
      handoff.freed.notify_one();
    }
  }
  if (handoff.thrown) std::rethrow_exception(handoff.thrown);
  return handoff.result;
}

}  // namespace qm
