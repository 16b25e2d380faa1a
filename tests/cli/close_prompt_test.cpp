// The rule for keeping the window open: only a console of the program's own
// (a double-click in Explorer) with all three streams on it.
#include "cli/close_prompt.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

constexpr unsigned long long kExplorer = 4242;

struct StartCase {
  const char* what;
  ConsoleStart start;
  bool waits;
};

TEST(ClosePromptTest, WaitsOnlyInAConsoleOfItsOwn) {
  const StartCase cases[] = {
      {"double-clicked", {1, kExplorer, true, true, true}, true},
      {"from cmd or PowerShell: the shell shares the console", {2, kExplorer, true, true, true},
       false},
      {"from a script run by a shell", {3, kExplorer, true, true, true}, false},
      {"no console at all", {0, kExplorer, false, false, false}, false},
      {"no console, yet handles that claim to be one", {0, kExplorer, true, true, true}, false},
      {"own console, input redirected", {1, kExplorer, false, true, true}, false},
      {"own console, output redirected", {1, kExplorer, true, false, true}, false},
      {"own console, error redirected", {1, kExplorer, true, true, false}, false},
      {"own console, every stream redirected", {1, kExplorer, false, false, false}, false},
      {"Wine's console, from a Linux shell", {1, 0, true, true, true}, false},
  };
  for (const StartCase& c : cases) {
    EXPECT_EQ(keeps_window_open(c.start), c.waits) << c.what;
  }
}

TEST(ClosePromptTest, TheLinuxProgramNeverWaits) {
  EXPECT_FALSE(keeps_window_open(console_start()));
}

}  // namespace
}  // namespace qm
