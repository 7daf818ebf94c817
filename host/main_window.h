// The native front end: the main window showing the embedded document, the
// bridge on that window alone, and windows by label.
#pragma once

#include "host/runtime.h"

namespace kovo::host {

// Creates the main window and runs the window loop on the calling (main)
// thread until the last window closes. Gives the process's exit code; a
// missing web view runtime or a loop that cannot start prints a fatal
// message and gives non-zero.
int runMainWindow(HostRuntime& runtime);

}  // namespace kovo::host
