// What the two front ends (the native window, serve mode) share: the
// configuration, the bridge, and the hooks each front end fills in.
#pragma once

#include <functional>
#include <mutex>
#include <utility>

#include "host/bridge.h"
#include "host/host_config.h"
#include "host/windows.h"

namespace kovo::host {

class HostRuntime {
 public:
  HostRuntime(HostConfig config, Bridge& bridge) : config_{std::move(config)}, bridge_{bridge} {}

  const HostConfig& config() const { return config_; }
  Bridge& bridge() { return bridge_; }

  // The window backend installs itself; null (serve mode) means the document
  // opens windows itself and the bridge's window methods refuse.
  void setWindowHost(WindowHost* windows) {
    std::lock_guard lock{mutex_};
    windows_ = windows;
  }
  WindowHost* windowHost() {
    std::lock_guard lock{mutex_};
    return windows_;
  }

  // Called (from any thread) when a second launch on the same data folder
  // asks this process to come forward.
  void setActivator(std::function<void()> activator) {
    std::lock_guard lock{mutex_};
    activator_ = std::move(activator);
  }
  void activate() {
    std::function<void()> activator;
    {
      std::lock_guard lock{mutex_};
      activator = activator_;
    }
    if (activator) activator();
  }

 private:
  HostConfig config_;
  Bridge& bridge_;
  std::mutex mutex_;
  WindowHost* windows_ = nullptr;
  std::function<void()> activator_;
};

}  // namespace kovo::host
