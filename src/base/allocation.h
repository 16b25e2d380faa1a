// Refused allocations as error values.
//
// Memory that a volume's contents size (the chunk buffer, the file table's
// pages and name blocks, the candidate list, the paths) may be refused by
// the system. A module that allocates such memory runs the work behind its
// interface through `guard_allocation`, so that a refusal leaves the module
// as an error value of kind OutOfMemory and never as an exception: the scan
// ends with one message line, like any other failed scan.
#pragma once

#include <new>
#include <stdexcept>
#include <string>

#include "base/error.h"

namespace qm {

// Runs `work`, which returns a Result, and passes its result on; when an
// allocation inside it fails (std::bad_alloc, or std::length_error from a
// container asked for more than it can hold) everything it allocated has
// been released and the error `message` is returned instead.
template <class Work>
auto guard_allocation(const char* message, Work&& work) -> decltype(work()) {
  try {
    return work();
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return fail(ErrorKind::OutOfMemory, message);
}

}  // namespace qm
