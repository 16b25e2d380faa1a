// Keeps --output off the run's inputs: the file the output is written to may
// be none of the files the run reads (a --device path, an image's segments,
// extents, parents and backing files), whatever the spelling of either path.
// Files are compared by identity (platform/file_identity.h), so a symlink, a
// hard link, a relative or a ./ path to an input is that input. An output
// that does not exist yet is no input.
//
// The driver checks every --device path before the output file is created;
// the scans open every image file through `guarded_opener`, which checks
// each one as it is opened, so a segment or parent found only during the
// scan fails there, before the output takes PATH's place. The earlier
// export --compare reads is an input too. A match is the error "--output
// PATH is an input of this run (drive E:)" ("(--compare)" for that export;
// kind InvalidInput, which the image readers pass on unchanged).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "disk/open_disk.h"
#include "platform/file_identity.h"

namespace qm {

struct GuardedOutput {
  std::string path;                      // as given with --output; empty: none
  std::optional<FileIdentity> identity;  // none: the file does not exist
};

GuardedOutput guarded_output(const std::string& output_path);

// Fails when `input`, read for drive `drive`, is the output.
Status check_not_output(const GuardedOutput& output, const std::string& input, char drive);
// The same for an input read in another role ("--compare"), which the
// message names in place of the drive.
Status check_not_output(const GuardedOutput& output, const std::string& input,
                        std::string_view role);

// `open` with that check before every file it opens.
OpenFile guarded_opener(const GuardedOutput& output, char drive, OpenFile open);

}  // namespace qm
