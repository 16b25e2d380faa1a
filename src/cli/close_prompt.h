// Whether the program keeps its window open when it ends.
//
// Double-clicked in Explorer, the Windows program gets a console of its own,
// which closes with the last process attached to it: the result or the
// message would vanish before anyone could read it. So when the console's
// process list holds this process alone and all three standard streams are
// that console, the run ends with kClosePrompt on standard error and waits
// for Enter. Started from a shell (which shares the console, so the list
// holds two or more), from a script, from another program with pipes or
// files for its streams, or without a console at all, it never waits; nor
// when no Windows process started it (under Wine, from a Linux shell on a
// terminal, the console is Wine's own and holds this process alone).
#pragma once

#include <string_view>

#include "platform/console.h"

namespace qm {

inline constexpr std::string_view kClosePrompt = "Press Enter to close\n";

bool keeps_window_open(const ConsoleStart& start);

}  // namespace qm
