// The program's entry point: collects the arguments as UTF-8 text, prepares
// the process and hands the run to the driver.
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "cli/close_prompt.h"
#include "cli/driver.h"
#include "cli/progress.h"
#include "cli/scan_root.h"
#include "platform/console.h"

#ifdef _WIN32
#include "base/utf.h"
#endif

namespace {

// A person watching standard error sees a progress line during long scans;
// for anything else (a pipe, a file) the scans run without one. The scan
// returns memory the system refuses as an error value; a refusal anywhere
// else (the merged list of several roots, a report line) ends the run here
// the same way, once the line is erased: one message line and exit status 1,
// never an abort.
int run_program(const std::vector<std::string>& args) {
  std::optional<qm::ProgressLine> line;
  if (qm::standard_error_is_terminal()) {
    line.emplace(qm::standard_error(), qm::steady_clock_now, qm::standard_error_columns());
  }
  qm::ProgressLine* progress = line ? &*line : nullptr;
  try {
    const qm::ScanFunction scan = [progress](const std::string& root,
                                             const qm::ScanOptions& options) {
      return qm::scan_root(root, options, progress);
    };
    const qm::IndexFunction index = [progress](const std::string& root,
                                               const qm::ScanOptions& options) {
      return qm::index_root(root, options, progress);
    };
    return qm::run(args, scan, qm::standard_output(), qm::standard_error(), progress, index);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  if (progress) progress->clear();
  (void)qm::standard_error().write("out of memory\n");
  return 1;
}

// A program double-clicked in Explorer has a console window of its own that
// closes when it ends: it says so and waits for Enter before it does (see
// cli/close_prompt.h). Its exit status is the run's.
int end_run(const qm::ConsoleStart& start, int status) {
  if (qm::keeps_window_open(start)) {
    (void)qm::standard_error().write(qm::kClosePrompt);
    qm::wait_for_enter();
  }
  return status;
}

}  // namespace

#ifdef _WIN32

// The wide entry point receives the arguments as the C runtime split the
// command line; an argument holding an unpaired surrogate cannot become text
// and ends the run before anything is scanned.
int wmain(int argc, wchar_t** argv) {
  qm::init_process();
  const qm::ConsoleStart start = qm::console_start();
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    std::wstring_view wide(argv[i]);
    std::u16string units(wide.begin(), wide.end());
    std::optional<std::string> text = qm::utf16_to_utf8_strict(units);
    if (!text) {
      (void)qm::standard_error().write("argument is not valid Unicode\n");
      return end_run(start, 1);
    }
    args.push_back(std::move(*text));
  }
  return end_run(start, run_program(args));
}

#else

int main(int argc, char** argv) {
  qm::init_process();
  const qm::ConsoleStart start = qm::console_start();
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return end_run(start, run_program(args));
}

#endif
