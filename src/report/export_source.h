// Where an earlier export is read from: a file, its bytes inflated on the way
// when it is gzip-compressed (it begins with 1F 8B), in pieces of 1 MiB.
// Several gzip members one after another read as one text; compressed data
// that ends before its member does, or is damaged, is an InvalidData error
// ("the gzip data ends early", "damaged gzip data: ...").
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "base/error.h"
#include "report/export_reader.h"

namespace qm {

// The bytes of `bytes`, in pieces of at most `piece` bytes (for tests and the
// fuzz target).
class MemorySource : public ByteSource {
 public:
  MemorySource(std::span<const uint8_t> bytes, size_t piece) : bytes_(bytes), piece_(piece) {}
  Result<std::span<const uint8_t>> next() override;

 private:
  std::span<const uint8_t> bytes_;
  size_t piece_;
};

// The inflated bytes of a gzip stream read from `inner`.
std::unique_ptr<ByteSource> gzip_source(std::unique_ptr<ByteSource> inner);

// `inner` as it is, or inflated when its first bytes are gzip's.
// Fails when the first read does.
Result<std::unique_ptr<ByteSource>> maybe_gzip_source(std::unique_ptr<ByteSource> inner);

// The file at `path`, inflated when it is gzip-compressed.
Result<std::unique_ptr<ByteSource>> open_export_source(const std::string& path);

}  // namespace qm
