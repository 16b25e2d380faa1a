/*
 * Checks read_export and maybe_gzip_source by feeding them export texts held in memory and
 * comparing what comes out with expected lines. Each text passes through a MemorySource, which can
 * hand it over in small pieces, to read_export, which calls a Recorder for the header and then for
 * the entries. The Recorder's lines are compared whole, so a wrong depth, order, value or flag
 * shows up. Damaged texts are held to the exact error message, byte offset included.
 */
#include "report/export_reader.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <sstream>
#include <string>
#include <vector>

#include "report/export_source.h"

namespace qm {
namespace {

struct Seen {
  ExportHeader header;
  std::vector<std::string> items;  // "depth name folder asize dsize ino seq mtime flags"
};

// Flattens each entry into one line of text, so that a whole export compares as a vector of
// strings.
class Recorder : public ExportVisitor {
 public:
  Status header(const ExportHeader& header) override {
    seen.header = header;
    return {};
  }
  Status item(const ExportItem& item) override {
    std::ostringstream line;
    // An absent value prints as "-", which keeps it apart from a stored 0.
    auto optional = [](const std::optional<uint64_t>& v) {
      return v ? std::to_string(*v) : std::string("-");
    };
    line << item.depth << ' ' << item.name << ' ' << (item.folder ? 'd' : 'f') << ' '
         << item.asize << ' ' << item.dsize << ' ' << optional(item.ino) << ' '
         << optional(item.seq) << ' ' << optional(item.mtime);
    if (item.hlnkc) line << " hlnkc";
    if (item.notreg) line << " notreg";
    if (item.excluded) line << " excluded";
    seen.items.push_back(line.str());
    return {};
  }
  Seen seen;
};

// The result only points into `text`, so the string must outlive every read through it.
std::span<const uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Reads `text` in pieces of `piece` bytes (0: whole).
Result<Seen> read(const std::string& text, size_t piece = 0) {
  MemorySource source(bytes_of(text), piece);
  Recorder recorder;
  Status read = read_export(source, recorder);
  // After an error the entries recorded so far are dropped; the caller sees the error alone.
  if (!read) return std::unexpected(read.error());
  return recorder.seen;
}

// Beside plain entries this holds escaped quotes, a surrogate pair, an excluded entry, one that is
// no regular file, and an unknown key with a nested value. The "ino" and "seq" after that unknown
// value must still be read.
const std::string kOurs =
    "[1,2,{\"progname\":\"quillmoss\",\"progver\":\"1\",\"timestamp\":1,"
    "\"serial\":\"00C0FFEE12345678\"},\n"
    "[{\"name\":\"E:\\\\\",\"ino\":5,\"seq\":5},\n"
    "[{\"name\":\"Docs\",\"ino\":64,\"seq\":1,\"mtime\":1700000000},\n"
    "{\"name\":\"a \\\"q\\\"\\u00e9\\ud83d\\ude00\",\"asize\":5000,\"dsize\":8192,\"ino\":65,"
    "\"seq\":2,\"hlnkc\":true,\"nlink\":2},\n"
    "{\"name\":\"Skip\",\"excluded\":\"pattern\"},\n{\"name\":\"l\",\"notreg\":true}],\n"
    "{\"name\":\"b\",\"asize\":1,\"future\":[1,{\"x\":null,\"y\":-2.5e3}],\"ino\":66,"
    "\"seq\":1}]]\n";

TEST(ExportReader, ReadsEveryEntryWithItsDepthInAnyPieces) {
  const std::vector<std::string> expected = {
      "0 E:\\ d 0 0 5 5 -",
      "1 Docs d 0 0 64 1 1700000000",
      "2 a \"q\"\xC3\xA9\xF0\x9F\x98\x80 f 5000 8192 65 2 - hlnkc",
      "2 Skip f 0 0 - - - excluded",
      "2 l f 0 0 - - - notreg",
      "1 b f 1 0 66 1 -",
  };
  // Pieces of one byte put a boundary inside every escape, number and keyword.
  for (size_t piece : {size_t{0}, size_t{1}, size_t{2}, size_t{7}, size_t{64}}) {
    SCOPED_TRACE(piece);
    Result<Seen> seen = read(kOurs, piece);
    ASSERT_TRUE(seen) << seen.error().message;
    EXPECT_EQ(seen->header.progname, "quillmoss");
    EXPECT_EQ(seen->header.serial_number, 0x00C0FFEE12345678u);
    EXPECT_EQ(seen->items, expected);
  }
}

TEST(ExportReader, ReadsNcduAndGduExports) {
  // ncdu's, of a mounted volume: the root named by its mount point; gdu's
  // with a time before 1970 (0) and no "ino" on most entries.
  Result<Seen> ncdu = read(
      "[1,2,{\"progname\":\"ncdu\",\"progver\":\"1.18\",\"timestamp\":1},\n"
      "[{\"name\":\"/mnt/e\",\"asize\":4096,\"dsize\":4096,\"dev\":44},\n"
      "{\"name\":\"y\",\"asize\":1,\"ino\":70,\"hlnkc\":true,\"nlink\":2}]]");
  ASSERT_TRUE(ncdu) << ncdu.error().message;
  EXPECT_FALSE(ncdu->header.serial_number);
  EXPECT_EQ(ncdu->items, (std::vector<std::string>{"0 /mnt/e d 4096 4096 - - -",
                                                   "1 y f 1 0 70 - - hlnkc"}));
  Result<Seen> gdu = read(
      "[1,2,{\"progname\":\"gdu\"},[{\"name\":\"/m\",\"mtime\":-5},"
      "{\"name\":\"f\",\"asize\":3,\"hlnkc\":false}]]");
  ASSERT_TRUE(gdu) << gdu.error().message;
  // The time -5 comes back as 0, not "-", and "hlnkc":false sets no flag.
  EXPECT_EQ(gdu->items, (std::vector<std::string>{"0 /m d 0 0 - - 0", "1 f f 3 0 - - -"}));
}

// Every damage is one error that says what is wrong and where.
TEST(ExportReader, DamageIsOneErrorSayingWhere) {
  // One byte over the limit: the name starts at byte 18, its 65537th byte is byte 65554, and the
  // error gives the offset just after it, 65555.
  const std::string long_name(kMaxExportString + 1, 'x');
  // Offsets count from 0 over the whole text. In the "asize" cases the value starts at byte 29,
  // and 18446744073709551616 is 2^64, one more than a uint64_t holds.
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"", "the export ends early at byte 0 (no export: expected '[')"},
      {"Filesystem Size", "no export: expected '[' at byte 0"},
      {"[2,0,{},[{\"name\":\"r\"}]]", "an export of format 2, not 1 at byte 2"},
      {"[1,2,{},[{\"name\":\"r\"}", "the export ends early at byte 21 (expected ',' or ']')"},
      {"[1,2,{},[{\"name\":\"r\"},{\"asize\":1}]]", "an entry without a name at byte 33"},
      {"[1,2,{},[{\"name\":\"r\",\"asize\":-1}]]", "\"asize\" is no whole number at byte 29"},
      {"[1,2,{},[{\"name\":\"r\",\"asize\":1.5}]]", "\"asize\" is no whole number at byte 29"},
      {"[1,2,{},[{\"name\":\"r\",\"asize\":18446744073709551616}]]",
       "\"asize\" is no whole number at byte 29"},
      {"[1,2,{},[{\"name\":\"r\"}]] x", "text after the end of the export at byte 24"},
      {"[1,2,{},{\"name\":\"r\"}]", "expected the root folder '[' at byte 8"},
      {"[1,2,{},[{\"name\":\"r\"},7]]", "expected an entry at byte 22"},
      {"[1,2,{},[{\"name\":\"a\x01\"}]]", "a control character in a string at byte 19"},
      {"[1,2,{},[{\"name\":\"\\q\"}]]", "a malformed escape at byte 19"},
      {"[1,2,{},[{\"name\":\"\\u12g4\"}]]", "a malformed \\u escape at byte 22"},
      {"[1,2,{\"serial\":\"12\"},[{\"name\":\"r\"}]]",
       "a serial number that is not 16 hexadecimal digits at byte 15"},
      {"[1,2,{},[{\"name\":\"r\",\"x\":[1,}]]", "expected a JSON value at byte 28"},
      {"[1,2,{},[{\"name\":\"r\",\"x\":tru}]]", "expected a JSON value at byte 28"},
      {"[1,2,{},[{\"name\":\"" + long_name + "\"}]]",
       "a string longer than 65536 bytes at byte 65555"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    // The same message is expected for both piece sizes, so an offset may not restart with a new
    // piece.
    for (size_t piece : {size_t{0}, size_t{3}}) {
      Result<Seen> seen = read(c.text, piece);
      ASSERT_FALSE(seen);
      EXPECT_EQ(seen.error().kind, ErrorKind::InvalidData);
      EXPECT_EQ(seen.error().message, c.message);
    }
  }
}

TEST(ExportReader, DeepFoldersAreCountedNotRecursed) {
  // The root takes 21 bytes and each nested folder 14. With the root, 65535 nested folders make
  // 65536 open ones and end at 21 + 65535 * 14 = 917511; a comma follows, and the '[' at 917512 is
  // one too many.
  std::string text = "[1,2,{},[{\"name\":\"r\"}";
  for (int i = 0; i < 100000; ++i) text += ",[{\"name\":\"d\"}";
  Result<Seen> seen = read(text);
  ASSERT_FALSE(seen);
  EXPECT_EQ(seen.error().message, "folders nested deeper than 65536 at byte 917512");
}

std::string gzip(const std::string& text) {
  z_stream stream{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own.
  deflateInit2(&stream, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // The spare 1024 bytes leave room for the header, the trailer and text that hardly shrinks, as
  // deflate is called just once.
  std::string out(text.size() + 1024, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// Plain and compressed bytes take the same path here; maybe_gzip_source tells them apart.
Result<Seen> read_maybe_gzip(const std::string& bytes, size_t piece) {
  Result<std::unique_ptr<ByteSource>> source =
      maybe_gzip_source(std::make_unique<MemorySource>(bytes_of(bytes), piece));
  if (!source) return std::unexpected(source.error());
  Recorder recorder;
  Status read = read_export(**source, recorder);
  if (!read) return std::unexpected(read.error());
  return recorder.seen;
}

TEST(ExportSource, GzipIsInflatedOnTheWayAndACutIsAnError) {
  const std::string packed = gzip(kOurs);
  for (size_t piece : {size_t{0}, size_t{5}}) {
    Result<Seen> plain = read_maybe_gzip(kOurs, piece);
    Result<Seen> inflated = read_maybe_gzip(packed, piece);
    ASSERT_TRUE(plain && inflated);
    EXPECT_EQ(inflated->items, plain->items);
    // Two members one after the other read as one text.
    Result<Seen> twice =
        read_maybe_gzip(gzip(kOurs.substr(0, 100)) + gzip(kOurs.substr(100)), piece);
    ASSERT_TRUE(twice) << twice.error().message;
    // The cut at 100 falls between the two backslashes of "E:\\", so the parser must carry an open
    // escape from one gzip member to the next.
    EXPECT_EQ(twice->items, plain->items);
    // A gzip trailer is 8 bytes long, so dropping 9 also takes the last byte of the compressed
    // data.
    Result<Seen> cut = read_maybe_gzip(packed.substr(0, packed.size() - 9), piece);
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().message, "the gzip data ends early");
    std::string damaged = packed;
    // The gzip header written here is 10 bytes long, so byte 12 lies in the compressed data; XOR
    // with a nonzero value is sure to change it.
    damaged[12] = static_cast<char>(damaged[12] ^ 0x55);
    Result<Seen> bad = read_maybe_gzip(damaged, piece);
    ASSERT_FALSE(bad);
    // Only the start of the message is fixed; what follows it may vary.
    EXPECT_EQ(bad.error().message.rfind("damaged gzip data", 0), 0u) << bad.error().message;
  }
}

}  // namespace
}  // namespace qm
