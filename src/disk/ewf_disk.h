// The virtual disk of an Expert Witness (EWF version 1, E01) image: the
// media its segment files hold, chunk by chunk, read in place.
//
// Opening walks every segment once (ewf_layout.h) and keeps only what
// locates the chunks: per segment, where its table sections lie and how many
// chunks they list. While reading, the first segment file stays open and at
// most two others are (the least recently used one is closed first).
//
// Reading: a chunk's table is loaded when a chunk of its segment is first
// read (two segments' tables are held at a time; a table whose checks fail
// is replaced by its table2 copy), the chunk is inflated (zlib) or, stored
// plainly, its trailing Adler-32 checked, and kept in a cache of a few
// chunks, so a window read that covers a chunk decodes it once. A chunk that
// does not inflate, fails its check or lies outside its segment is the error
// "SEGMENT: chunk N ...", never zeros.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "disk/open_disk.h"
#include "platform/device.h"

namespace qm {

Result<std::unique_ptr<Device>> open_ewf(std::unique_ptr<Device> file, const std::string& path,
                                         ImageChain& chain);

// When `disk` is an image opened by open_ewf: reads every chunk once, hashes
// the media with MD5 (and SHA-1 when the image keeps one) and compares them
// with the hash and digest sections. The text "PATH: image verified ..." on
// a match; a mismatch, an image without a stored hash, or a chunk that
// cannot be read is the error. None when `disk` is no such image.
std::optional<Result<std::string>> verify_ewf_disk(Device& disk);

}  // namespace qm
