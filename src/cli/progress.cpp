#include "cli/progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace qm {

namespace {

// The width assumed for a terminal that does not tell its own.
constexpr size_t kDefaultColumns = 80;

std::string printed(const char* format, double value) {
  char text[64];
  const int n = std::snprintf(text, sizeof text, format, value);
  return n > 0 ? std::string(text, std::min<size_t>(static_cast<size_t>(n), sizeof text - 1))
               : std::string();
}

// 950 records/s, 12.5 k records/s, 1.9 M records/s. The unit is chosen by
// the value as it is shown, rounded: 999.6 records/s is 1.0 k, and 999.96 k
// is 1.0 M, never "1000" of the smaller unit.
std::string rate_text(double per_second) {
  if (std::round(per_second) < 1e3) return printed("%.0f records/s", per_second);
  if (std::round(per_second / 1e2) < 1e4) return printed("%.1f k records/s", per_second / 1e3);
  return printed("%.1f M records/s", per_second / 1e6);
}

// Rounded up, so that the line never promises less than is left.
std::string time_left_text(double seconds) {
  const double whole = std::ceil(seconds);
  if (whole < 100) return printed("%.0f s left", whole);
  const double minutes = std::ceil(seconds / 60);
  if (minutes < 100) return printed("%.0f min left", minutes);
  return printed("%.0f h left", std::ceil(seconds / 3600));
}

}  // namespace

std::chrono::nanoseconds steady_clock_now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
}

std::string format_progress(std::string_view root, const MftProgress& progress,
                            std::chrono::nanoseconds elapsed) {
  const uint64_t total = progress.bytes_total;
  const uint64_t done = std::min(progress.bytes_done, total);
  const double share = total == 0 ? 1.0 : static_cast<double>(done) / static_cast<double>(total);
  // Rounded down: 100 % only once everything is read.
  const int percent = done == total ? 100 : std::min(99, static_cast<int>(share * 100));
  char head[16];
  std::snprintf(head, sizeof head, "%3d %%", percent);
  std::string line(root);
  line += ' ';
  line += head;

  const double seconds = std::chrono::duration<double>(elapsed).count();
  if (seconds <= 0 || done == 0) return line;
  const double bytes_per_second = static_cast<double>(done) / seconds;
  line += "  ";
  line += rate_text(static_cast<double>(progress.records_done) / seconds);
  line += "  ";
  line += time_left_text(static_cast<double>(total - done) / bytes_per_second);
  return line;
}

ProgressLine::ProgressLine(OutputStream& terminal, ProgressClock clock, size_t columns)
    : terminal_(terminal),
      clock_(std::move(clock)),
      width_((columns == 0 ? kDefaultColumns : columns) - 1) {}

void ProgressLine::begin(std::string_view root) {
  clear();
  root_ = root;
  started_ = clock_();
  drawn_since_begin_ = false;
}

void ProgressLine::mft_progress(const MftProgress& progress) {
  if (broken_ || width_ == 0) return;
  const std::chrono::nanoseconds now = clock_();
  if (now - started_ < kFirstDrawAfter) return;
  if (drawn_since_begin_ && now - drawn_at_ < kRedrawEvery) return;
  std::string line = format_progress(root_, progress, now - started_);
  if (line.size() > width_) line.resize(width_);
  const size_t length = line.size();
  std::string text(1, '\r');
  text += line;
  // Spaces cover whatever of a longer earlier line would still show.
  if (length < shown_) text.append(shown_ - length, ' ');
  write(text);
  if (broken_) return;
  shown_ = length;
  drawn_at_ = now;
  drawn_since_begin_ = true;
}

void ProgressLine::clear() {
  if (shown_ == 0) return;
  std::string text(1, '\r');
  text.append(shown_, ' ');
  text += '\r';
  write(text);
  shown_ = 0;
}

void ProgressLine::write(const std::string& text) {
  if (broken_) return;
  if (!terminal_.write(text)) broken_ = true;
}

}  // namespace qm
