/*
 * Records the identity of the output file once, then compares the identity of each input with that
 * snapshot, either directly or as an opener is about to open it.
 */
#include "cli/output_guard.h"

#include <utility>

namespace qm {

GuardedOutput guarded_output(const std::string& output_path) {
  GuardedOutput output{output_path, std::nullopt};
  if (!output_path.empty()) output.identity = file_identity(output_path);
  return output;
}

Status check_not_output(const GuardedOutput& output, const std::string& input,
                        std::string_view role) {
  // The first test matters: two empty optionals compare equal, so without it a missing input would
  // match an output that does not exist yet.
  if (!output.identity || file_identity(input) != output.identity) return {};
  return fail(ErrorKind::InvalidInput,
              "--output " + output.path + " is an input of this run (" + std::string(role) + ")");
}

Status check_not_output(const GuardedOutput& output, const std::string& input, char drive) {
  return check_not_output(output, input, "drive " + std::string{drive} + ":");
}

OpenFile guarded_opener(const GuardedOutput& output, char drive, OpenFile open) {
  if (!output.identity) return open;
  // Holds its own copy of `output`, so the opener stays usable after the caller's object, possibly
  // a temporary, is gone.
  return [output, drive, open = std::move(open)](
             const std::string& path) -> Result<std::unique_ptr<Device>> {
    if (Status apart = check_not_output(output, path, drive); !apart) {
      return std::unexpected(apart.error());
    }
    return open(path);
  };
}

}  // namespace qm
