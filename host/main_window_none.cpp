// `kovo` built without the native window (KOVO_WINDOW=OFF: the sanitized
// trees): serve mode is the only front end.
#include <iostream>

#include "host/main_window.h"

namespace kovo::host {

int runMainWindow(HostRuntime&) {
  std::cerr << "kovo: this build has no window (built with KOVO_WINDOW=OFF); run `kovo serve` instead\n";
  return 2;
}

}  // namespace kovo::host
