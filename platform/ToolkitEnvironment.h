#pragma once

#include <string>
#include <vector>

#include "platform/ProcessRights.h"

namespace lunvestra {

// Run with raised rights (a file capability, set-user-id or set-group-id), the program must not
// let its caller choose code or files for the toolkit: Qt loads plugins from paths and by names
// given in its environment and on its command line, and reads style sheets, fonts and
// configuration from files named there. Nothing changes for a process started normally.
//
// When calls.StartedSecure(), removes those environment variables, strips the options from
// QT_QPA_PLATFORM (keeping the platform names) and leaves argv with argv[0] alone: the program's
// own options (--help, --version) are answered before this. Call it before the application
// object exists. Returns what was
// removed, in the order removed; empty when nothing was.
std::vector<std::string> ScrubToolkitInputs(ProcessCalls& calls, int& argc, char** argv);

// The variables removed when started with raised rights, in the order they are looked for.
std::vector<std::string> ToolkitUnsafeVariables();

// The one line for standard error that tells what was removed; empty when nothing was.
std::string ToolkitScrubNotice(const std::vector<std::string>& removed);

}  // namespace lunvestra
