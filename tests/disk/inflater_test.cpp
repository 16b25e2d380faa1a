// The inflater of zlib streams against zlib's own judgement of them: for
// good, damaged and cut streams, into rooms larger, equal and smaller than
// what they hold, the same bytes, the same count or the same kind of error,
// and `ended` only where zlib reached the stream's end.
#include "disk/inflater.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

namespace qm {
namespace {

// In each 97 bytes the first 60 cycle through seven letters and the others are pseudo-random, so
// the stream mixes matches with bytes that hardly compress. The fixed seed gives the same data in
// each run.
std::vector<uint8_t> sample_data(size_t n) {
  std::vector<uint8_t> out(n);
  std::mt19937 random(11);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i % 97 < 60 ? 'a' + i % 7 : random());
  return out;
}

std::vector<uint8_t> compress_zlib(const std::vector<uint8_t>& data) {
  // compressBound is an upper limit; compress2 replaces size with the length really used, and the
  // vector is then cut to it.
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::vector<uint8_t> out(size);
  EXPECT_EQ(compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), 6), Z_OK);
  out.resize(size);
  return out;
}

// zlib inflating the wrapped stream itself; the outcome as a comparable text.
std::string zlib_outcome(const std::vector<uint8_t>& in, size_t room) {
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, 15), Z_OK);
  std::vector<uint8_t> out(room);
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int status = inflate(&z, Z_FINISH);
  const size_t produced = room - z.avail_out;
  inflateEnd(&z);
  if (status == Z_STREAM_END) return "ended " + std::string(out.begin(), out.begin() + produced);
  // Z_BUF_ERROR has two causes under Z_FINISH: no room or no more input. A full room is therefore
  // tested first; a buffer error with room left means the stream was cut. Other codes, such as a
  // needed dictionary, count as invalid data.
  if (produced == room && (status == Z_OK || status == Z_BUF_ERROR)) {
    return "full " + std::string(out.begin(), out.end());
  }
  return status == Z_BUF_ERROR ? "error: compressed data ends too soon" : "error: invalid deflate data";
}

std::string inflater_outcome(Inflater& inflater, const std::vector<uint8_t>& in, size_t room) {
  std::vector<uint8_t> out(room);
  auto got = inflater.inflate(in, out);
  if (!got) return "error: " + got.error().message;
  return (inflater.ended() ? "ended " : "full ") + std::string(out.begin(), out.begin() + *got);
}

struct StreamCase {
  const char* name;
  std::function<void(std::vector<uint8_t>&)> damage;
};

TEST(Inflater, ZlibStreamsComeOutAsZlibJudgesThem) {
  const auto data = sample_data(20000);
  const auto good = compress_zlib(data);
  // The altered headers 0x78bb and 0x881c still pass zlib's header check, being multiples of 31
  // (30907 = 31 × 997), so it is the dictionary bit and the window size that decide. The last four
  // bytes of the good stream are its Adler-32.
  const std::vector<StreamCase> cases = {
      {"whole", [](auto&) {}},
      {"trailing bytes after it", [](auto& s) { s.push_back(0x5a); }},
      {"checksum changed", [](auto& s) { s[s.size() - 1] ^= 1; }},
      {"checksum cut to 3 bytes", [](auto& s) { s.pop_back(); }},
      {"checksum cut off", [](auto& s) { s.erase(s.end() - 4, s.end()); }},
      {"deflate data cut", [](auto& s) { s.resize(s.size() / 2); }},
      {"deflate data changed", [](auto& s) { s[s.size() / 2] ^= 0x55; }},
      {"header check fails", [](auto& s) { s[1] ^= 1; }},
      {"method is not deflate", [](auto& s) { s[0] = 0x77; s[1] = 0x01; }},
      {"window too large", [](auto& s) { s[0] = 0x88; s[1] = 0x1c; }},
      {"preset dictionary", [](auto& s) { s[0] = 0x78; s[1] = 0xbb; }},
      {"preset dictionary, id cut", [](auto& s) { s.resize(4); s[0] = 0x78; s[1] = 0xbb; }},
      {"header alone", [](auto& s) { s.resize(2); }},
      {"one byte", [](auto& s) { s.resize(1); }},
      {"empty", [](auto& s) { s.clear(); }},
  };
  // A damaged stream must leave nothing behind that changes the outcome of the next call.
  Inflater inflater(DeflateFormat::kZlib);  // one stream reused, as a reader does
  for (const auto& c : cases) {
    auto stream = good;
    c.damage(stream);
    // For the whole stream, one byte less than the data must come out as full, while the exact
    // size must still reach the stream's end.
    for (size_t room : {data.size() + 100, data.size(), data.size() - 1, size_t{1000}}) {
      SCOPED_TRACE(std::string(c.name) + ", room " + std::to_string(room));
      EXPECT_EQ(inflater_outcome(inflater, stream, room), zlib_outcome(stream, room));
    }
  }
}

TEST(Inflater, RawBlocksEndWithoutAChecksum) {
  const auto data = sample_data(5000);
  z_stream z{};
  // Negative window bits make zlib write bare deflate, without header or Adler-32, so ended() must
  // come from the final block alone.
  ASSERT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // Asked after deflateInit2, since the bound depends on its settings; with that much room one
  // Z_FINISH call completes the stream.
  std::vector<uint8_t> raw(deflateBound(&z, static_cast<uLong>(data.size())));
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = raw.data();
  z.avail_out = static_cast<uInt>(raw.size());
  ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  raw.resize(raw.size() - z.avail_out);
  deflateEnd(&z);
  Inflater inflater(DeflateFormat::kRaw);
  // Larger than the 5000 bytes expected, so that a full room cannot stop the inflater before the
  // end.
  std::vector<uint8_t> out(8192);
  auto got = inflater.inflate(raw, out);
  ASSERT_TRUE(got);
  EXPECT_TRUE(inflater.ended());
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + *got), data);
}

}  // namespace
}  // namespace qm
