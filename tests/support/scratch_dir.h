// Where unit tests write files: a directory in the build tree, made on first
// use. Tests never write outside the build tree; each test names its files so
// that test processes running at the same time do not meet.
#pragma once

#include <string>

namespace qm::test {

// The directory, without a trailing separator; it exists on return.
std::string scratch_dir();

}  // namespace qm::test
