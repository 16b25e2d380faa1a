// Reading a disk-usage export back: the JSON that --format ncdu writes, and
// the exports of the browsers that read it (their format 1.x), as a stream.
//
//   [1,MINOR,{header},[{root},child,...]]
//
// A folder is an array of its own object followed by its children; any other
// entry is an object. The reader never holds more than one entry: it pulls
// the text piece by piece from a ByteSource and hands every entry to the
// visitor as soon as its object is closed, folders before what they hold,
// with its depth (0 for the root). Only what a comparison needs is decoded:
// "name", "asize", "dsize", "mtime", "ino", "seq", "hlnkc", "notreg" and
// "excluded" of an entry, "progname" and "serial" of the header; every
// other member is checked as JSON and passed over.
//
// Everything is bounds-checked and nothing is sized by a value of the input:
// strings are read into one buffer that grows with what it holds, up to
// kMaxExportString bytes, and folders nest at most kMaxExportDepth deep. An
// input that is no such export, or is cut short or damaged, is one error of
// kind InvalidData whose message says what is wrong and at which byte of the
// (decompressed) text, such as "expected ',' or ']' at byte 1234"; an error
// of the source or the visitor ends the read as it is.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace qm {

inline constexpr size_t kMaxExportString = 65536;
inline constexpr uint32_t kMaxExportDepth = 65536;

// Bytes piece by piece: an empty piece is the end. A piece stays valid until
// the next call.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual Result<std::span<const uint8_t>> next() = 0;
};

struct ExportHeader {
  std::string progname;
  std::optional<uint64_t> serial_number;  // "serial": 16 hexadecimal digits (ours)
};

struct ExportItem {
  std::string_view name;  // UTF-8 as the export holds it; valid during the call
  uint32_t depth = 0;     // 0: the root
  bool folder = false;
  bool excluded = false;  // "excluded" with any value but false
  bool notreg = false;
  bool hlnkc = false;
  uint64_t asize = 0;
  uint64_t dsize = 0;
  std::optional<uint64_t> mtime;  // a time before 1970 reads as 0
  std::optional<uint64_t> ino;
  std::optional<uint64_t> seq;
};

class ExportVisitor {
 public:
  virtual ~ExportVisitor() = default;
  virtual Status header(const ExportHeader& header) = 0;
  virtual Status item(const ExportItem& item) = 0;
};

Status read_export(ByteSource& source, ExportVisitor& visitor);

}  // namespace qm
