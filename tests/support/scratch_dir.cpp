/*
 * Creates the configured scratch directory, with any missing parents, on each call and returns its
 * path.
 */
#include "support/scratch_dir.h"

#include <filesystem>
#include <system_error>

namespace qm::test {

std::string scratch_dir() {
  const std::filesystem::path dir(QM_TEST_SCRATCH_DIR);
  std::error_code ignored;
  std::filesystem::create_directories(dir, ignored);
  return dir.string();
}

}  // namespace qm::test
