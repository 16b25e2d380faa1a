// The progress line: one line on a terminal that shows a person how far the
// scan of a root has come, redrawn in place and erased before anything else
// is written.
//
// `ProgressLine` is made only when standard error is an interactive terminal;
// elsewhere nothing of this module runs and standard error carries exactly
// what it would without it. The line shows the root, the share of the $MFT's
// bytes read, records read per second and the time left, for instance
// "C:\  62 %  1.9 M records/s  4 s left". It appears only once the scan of the
// root has run for kFirstDrawAfter and is redrawn at most once per
// kRedrawEvery; nothing runs in the background: the scan calls
// `mft_progress` between chunks and the line reads the clock then.
//
// Invariants: the line never holds a line feed and never reaches the last
// column of the terminal, so "\r" always returns to its start; after `clear`
// the terminal shows what it showed before the first draw. A write that
// fails ends all further drawing (the run itself goes on).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "ntfs/mft_progress.h"
#include "platform/console.h"

namespace qm {

// A reading of a steady clock; only differences between readings count.
using ProgressClock = std::function<std::chrono::nanoseconds()>;

// The steady clock of the standard library.
std::chrono::nanoseconds steady_clock_now();

// The text of the line (without "\r" or padding) for `progress` after
// `elapsed` of scanning `root`.
std::string format_progress(std::string_view root, const MftProgress& progress,
                            std::chrono::nanoseconds elapsed);

class ProgressLine final : public MftProgressObserver {
 public:
  static constexpr std::chrono::milliseconds kFirstDrawAfter{1000};
  static constexpr std::chrono::milliseconds kRedrawEvery{100};

  // `columns` is the terminal's width; 0 when it is not known.
  ProgressLine(OutputStream& terminal, ProgressClock clock, size_t columns);

  // The scan of `root` (its prefix, such as C:\) begins now. Draws nothing;
  // a line still shown is erased first.
  void begin(std::string_view root);

  // Draws the line when it is due.
  void mft_progress(const MftProgress& progress) override;

  // Erases the line if it is shown; otherwise writes nothing.
  void clear();

 private:
  void write(const std::string& text);

  OutputStream& terminal_;
  ProgressClock clock_;
  size_t width_;  // the longest line drawn
  std::string root_;
  std::chrono::nanoseconds started_{0};
  std::chrono::nanoseconds drawn_at_{0};
  size_t shown_ = 0;  // characters of the line on the screen; 0: none
  bool drawn_since_begin_ = false;
  bool broken_ = false;
};

}  // namespace qm
