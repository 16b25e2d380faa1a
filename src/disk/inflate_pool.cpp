#include "disk/inflate_pool.h"

#include <algorithm>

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

InflatePool::Ticket InflatePool::submit(Job job) {
  auto slot = std::make_shared<InflateSlot>();
  {
    std::lock_guard lock(mutex_);
    queue_.emplace_back(std::move(job), slot);
  }
  queued_.notify_one();
  return Ticket{std::move(slot)};
}

InflatedBlock InflatePool::take(Ticket& ticket) {
  std::unique_lock lock(mutex_);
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

void InflatePool::drop_queued() {
  std::lock_guard lock(mutex_);
  queue_.clear();
}

void InflatePool::work() {
  WorkerInflaters inflaters;
  std::unique_lock lock(mutex_);
  while (true) {
    queued_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping
    auto [job, slot] = std::move(queue_.front());
    queue_.pop_front();
    InflatedBlock block;
    if (!spares_.empty()) {
      block.data = std::move(spares_.back());
      spares_.pop_back();
      spare_bytes_ -= block.data.capacity();
    }
    lock.unlock();
    job(inflaters, block);
    lock.lock();
    slot->block = std::move(block);
    slot->done = true;
    finished_.notify_all();
  }
}

unsigned default_inflate_threads() { return std::clamp(usable_cores(), 1u, 16u); }

}  // namespace qm
