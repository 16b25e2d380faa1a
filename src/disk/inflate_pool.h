// InflatePool: worker threads that inflate the compressed blocks of an image
// (E01 chunks) ahead of the reads that will need them, so that a scan's
// decoding overlaps the inflating of what comes next, on every core.
//
// A job is handed its own result to fill (its buffer one given back, when
// there is one) and the calling thread's Inflaters
// (one per worker and deflate format, set up once); it must touch nothing
// but what it captured by value. Results are taken back in the order the
// reader asks for them, each exactly once, waiting for the job if it is not
// done; a job's error stays in its result until it is taken, so an image
// reports a damaged block where a reader without the pool would. A job is
// submitted in a group (a pointer that only names it); `drop_queued(group)`
// forgets the jobs of that group no worker has started (their tickets must
// not be taken then), so that two readers sharing a pool never drop each
// other's. Destroying the pool forgets every queued job, lets the running
// ones finish and joins the workers. A thread that waits in `take` with
// Inflaters of its own runs queued jobs meanwhile, as one more worker.
//
// The pool holds no lock while a job runs; the queue and every result's
// state are guarded by one mutex. A worker that finds no job looks for one
// a few tens of microseconds before it sleeps.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/error.h"
#include "disk/inflater.h"

namespace qm {

// Bytes of inflated blocks a reader keeps in flight at most, whatever the
// block size or the number of threads.
inline constexpr uint64_t kMaxInflatedInFlight = uint64_t{64} << 20;

// The Inflaters of one worker, and a buffer of its own that a job may
// decode into before it copies the bytes to where they go.
struct WorkerInflaters {
  Inflater zlib{DeflateFormat::kZlib};
  Inflater raw{DeflateFormat::kRaw};
  std::vector<uint8_t> scratch;
};

struct InflateSlot;

// What one job produced: its block, or its error.
struct InflatedBlock {
  Status status;
  std::vector<uint8_t> data;
};

class InflatePool {
 public:
  using Job = std::function<void(WorkerInflaters&, InflatedBlock&)>;

  // A ticket names a job's result until it is taken.
  struct Ticket {
    std::shared_ptr<InflateSlot> slot;
  };

  explicit InflatePool(unsigned threads);
  ~InflatePool();
  InflatePool(const InflatePool&) = delete;
  InflatePool& operator=(const InflatePool&) = delete;

  unsigned threads() const { return static_cast<unsigned>(workers_.size()); }

  Ticket submit(Job job, const void* group = nullptr);
  // Waits for the job of `ticket` and hands over its result; with `helper`,
  // runs queued jobs on this thread with those Inflaters while it waits.
  InflatedBlock take(Ticket& ticket, WorkerInflaters* helper = nullptr);
  void drop_queued(const void* group = nullptr);
  // Gives a block's buffer back: a later job starts with it, already sized,
  // so the pool's blocks are not allocated and zeroed afresh. At most
  // kMaxSpareBytes of buffers wait.
  void recycle(std::vector<uint8_t>&& buffer);

 private:
  struct Queued {
    Job job;
    std::shared_ptr<InflateSlot> slot;
    const void* group;
  };

  void work();
  // Runs the first queued job with `inflaters`; called and returns with the
  // lock held, which it lets go of while the job runs.
  void run_first(std::unique_lock<std::mutex>& lock, WorkerInflaters& inflaters);

  std::mutex mutex_;
  std::condition_variable queued_;
  std::condition_variable finished_;
  static constexpr uint64_t kMaxSpareBytes = uint64_t{8} << 20;

  std::deque<Queued> queue_;
  std::vector<std::vector<uint8_t>> spares_;
  uint64_t spare_bytes_ = 0;
  bool stopping_ = false;
  size_t waiting_ = 0;   // workers asleep until a job comes
  size_t spinning_ = 0;  // workers looking for a job before they sleep
  // Jobs submitted so far, for the workers that look for one before they
  // wait (read without the lock), and how long they look.
  std::atomic<uint64_t> submitted_{0};
  static constexpr std::chrono::microseconds kSpin{50};
  std::vector<std::thread> workers_;
};

// The threads of a reader's pool without --threads: the cores this process
// may run on, at most 16 (1 means no pool).
unsigned default_inflate_threads();

}  // namespace qm
