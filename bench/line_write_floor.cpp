// The write floor of a report: the least work any program must do to put a
// given report on standard output when every line reaches the system as
// soon as it is complete. It reads the whole report file first, then writes
// it through the program's own standard output one line per write, and does
// nothing else. The whole listing's time minus this program's time is what
// scanning, selecting and formatting cost.
//
//   line_write_floor REPORT > OUT
#include <cstdio>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/console.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: line_write_floor REPORT\n");
    return 2;
  }
  std::FILE* file = std::fopen(argv[1], "rb");
  if (!file) {
    std::perror(argv[1]);
    return 1;
  }
  std::string text;
  char block[1 << 16];
  for (size_t n; (n = std::fread(block, 1, sizeof block, file)) > 0;) text.append(block, n);
  std::fclose(file);

  qm::init_process();
  qm::OutputStream& out = qm::standard_output();
  const std::string_view all(text);
  for (size_t start = 0; start < all.size();) {
    const size_t end = all.find('\n', start);
    const size_t stop = end == std::string_view::npos ? all.size() : end + 1;
    if (qm::Status written = out.write(all.substr(start, stop - start)); !written) {
      std::fprintf(stderr, "%s\n", qm::error_text(written.error()).c_str());
      return 1;
    }
    start = stop;
  }
  return 0;
}
