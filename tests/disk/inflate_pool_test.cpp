#include "disk/inflate_pool.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "disk/inflater.h"
#include <zlib.h>

namespace qm {
namespace {

// `n` bytes that differ from block to block, deflated as a zlib stream.
std::vector<uint8_t> block_bytes(int block, size_t n) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(block * 7 + i % 251);
  return bytes;
}

std::vector<uint8_t> deflated(const std::vector<uint8_t>& bytes) {
  uLongf length = compressBound(static_cast<uLong>(bytes.size()));
  std::vector<uint8_t> out(length);
  EXPECT_EQ(compress(out.data(), &length, bytes.data(), static_cast<uLong>(bytes.size())), Z_OK);
  out.resize(length);
  return out;
}

InflatePool::Job inflate_job(std::vector<uint8_t> stored, size_t n, int block) {
  return [stored = std::move(stored), n, block](WorkerInflaters& inflaters, InflatedBlock& out) {
    out.data.resize(n);
    auto produced = inflaters.zlib.inflate(stored, out.data);
    if (!produced) out.status = fail(ErrorKind::InvalidData, "block " + std::to_string(block));
  };
}

// Many blocks on several workers come back in the order they are taken,
// each its own bytes; a block that does not inflate keeps its error for
// the one who takes it, and the blocks after it are unharmed.
TEST(InflatePool, ResultsAreTakenInOrderWithTheirOwnErrors) {
  InflatePool pool(4);
  constexpr size_t kBytes = 20000;
  std::vector<InflatePool::Ticket> tickets;
  for (int b = 0; b < 64; ++b) {
    std::vector<uint8_t> stored = deflated(block_bytes(b, kBytes));
    if (b == 17) stored[stored.size() / 2] ^= 0xFF;
    tickets.push_back(pool.submit(inflate_job(std::move(stored), kBytes, b)));
  }
  for (int b = 0; b < 64; ++b) {
    InflatedBlock block = pool.take(tickets[static_cast<size_t>(b)]);
    if (b == 17) {
      ASSERT_FALSE(block.status);
      EXPECT_EQ(block.status.error().message, "block 17");
      continue;
    }
    ASSERT_TRUE(block.status) << b;
    EXPECT_EQ(block.data, block_bytes(b, kBytes)) << b;
    pool.recycle(std::move(block.data));
  }
}

// Jobs dropped before they start never run; the pool then goes on with new
// ones, and a pool destroyed with jobs queued returns.
TEST(InflatePool, DroppedJobsDoNotRunAndThePoolGoesOn) {
  InflatePool pool(2);
  std::vector<InflatePool::Ticket> dropped;
  for (int b = 0; b < 200; ++b) {
    dropped.push_back(pool.submit(inflate_job(deflated(block_bytes(b, 4096)), 4096, b)));
  }
  pool.drop_queued();
  dropped.clear();
  auto ticket = pool.submit(inflate_job(deflated(block_bytes(5, 4096)), 4096, 5));
  InflatedBlock block = pool.take(ticket);
  ASSERT_TRUE(block.status);
  EXPECT_EQ(block.data, block_bytes(5, 4096));
  for (int b = 0; b < 50; ++b) pool.submit(inflate_job(deflated(block_bytes(b, 4096)), 4096, b));
}

}  // namespace
}  // namespace qm
