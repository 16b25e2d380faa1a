/*
 * Answers from the recorded console state alone; one failed condition means no waiting.
 */
#include "cli/close_prompt.h"

namespace qm {

bool keeps_window_open(const ConsoleStart& start) {
  return start.console_processes == 1 && start.parent_process != 0 && start.input_is_console &&
         start.output_is_console && start.error_is_console;
}

}  // namespace qm
