#include "disk/inflate_pool.h"

#include <algorithm>
#include <chrono>

#include "platform/cores.h"

namespace qm {

struct InflateSlot {
  InflatedBlock block;
  bool done = false;
};

InflatePool::InflatePool(unsigned threads) {
  workers_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
}

InflatePool::~InflatePool() {
  {
    std::lock_guard lock(mutex_);
    queue_.clear();
    stopping_ = true;
  }
  queued_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

InflatePool::Ticket InflatePool::submit(Job job, const void* group) {
  auto slot = std::make_shared<InflateSlot>();
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back({std::move(job), slot, group});
    submitted_.fetch_add(1, std::memory_order_release);
    // A worker is woken for a job that no worker looking for one will take,
    // while some wait: the others find the later jobs when they finish
    // theirs, with no call into the system.
    wake = waiting_ > 0 && queue_.size() > spinning_ && queue_.size() - spinning_ <= waiting_;
  }
  if (wake) queued_.notify_one();
  return Ticket{std::move(slot)};
}

InflatedBlock InflatePool::take(Ticket& ticket, WorkerInflaters* helper) {
  std::unique_lock lock(mutex_);
  if (helper) {
    while (!ticket.slot->done && !queue_.empty()) run_first(lock, *helper);
  }
  finished_.wait(lock, [&] { return ticket.slot->done; });
  InflatedBlock block = std::move(ticket.slot->block);
  lock.unlock();
  ticket.slot.reset();
  return block;
}

void InflatePool::recycle(std::vector<uint8_t>&& buffer) {
  std::lock_guard lock(mutex_);
  if (spare_bytes_ + buffer.capacity() > kMaxSpareBytes) return;
  spare_bytes_ += buffer.capacity();
  spares_.push_back(std::move(buffer));
}

void InflatePool::drop_queued(const void* group) {
  std::lock_guard lock(mutex_);
  std::erase_if(queue_, [group](const Queued& queued) { return queued.group == group; });
}

void InflatePool::run_first(std::unique_lock<std::mutex>& lock, WorkerInflaters& inflaters) {
  Queued queued = std::move(queue_.front());
  queue_.pop_front();
  InflatedBlock block;
  if (!spares_.empty()) {
    block.data = std::move(spares_.back());
    spares_.pop_back();
    spare_bytes_ -= block.data.capacity();
  }
  lock.unlock();
  queued.job(inflaters, block);
  lock.lock();
  queued.slot->block = std::move(block);
  queued.slot->done = true;
  finished_.notify_all();
}

void InflatePool::work() {
  WorkerInflaters inflaters;
  std::unique_lock lock(mutex_);
  while (true) {
    if (queue_.empty() && !stopping_) {
      // The next read's jobs mostly come within microseconds: a worker that
      // looks for them a while before it sleeps spares the reader the call
      // into the system that would wake it.
      const uint64_t seen = submitted_.load(std::memory_order_relaxed);
      ++spinning_;
      lock.unlock();
      const auto until = std::chrono::steady_clock::now() + kSpin;
      while (submitted_.load(std::memory_order_acquire) == seen &&
             std::chrono::steady_clock::now() < until) {
        std::this_thread::yield();
      }
      lock.lock();
      --spinning_;
    }
    ++waiting_;
    queued_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    --waiting_;
    if (queue_.empty()) return;  // stopping
    run_first(lock, inflaters);
  }
}

unsigned default_inflate_threads() { return std::clamp(usable_cores(), 1u, 16u); }

}  // namespace qm
