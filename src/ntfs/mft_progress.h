// How far the read of the $MFT has come, for whoever shows it to a person.
//
// The walk of the $MFT's extents calls an observer once after each chunk it
// has read and decoded; a scan without an observer passes none and pays one
// test of a null pointer per chunk. The figures only grow during one walk,
// and `bytes_done` reaches `bytes_total` with the last chunk. The observer
// cannot stop or change the scan.
#pragma once

#include <cstdint>

namespace qm {

struct MftProgress {
  uint64_t bytes_done = 0;    // bytes of the $MFT's extents read so far
  uint64_t bytes_total = 0;   // bytes the whole walk reads
  uint64_t records_done = 0;  // record slots read so far
};

class MftProgressObserver {
 public:
  virtual void mft_progress(const MftProgress& progress) = 0;

 protected:
  ~MftProgressObserver() = default;
};

}  // namespace qm
