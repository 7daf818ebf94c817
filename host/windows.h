// Windows by label, as the document asks for them. The window backend
// implements it; in serve mode the browser opens windows itself.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace kovo::host {

struct WindowSpec {
  std::string label;
  std::string url;
  std::string title;
  int width = 800;
  int height = 600;
  bool resizable = true;
  bool centred = true;
};

struct WindowResult {
  bool exists = false;               // find: a window has this label
  std::optional<std::string> error;  // the operation failed (creation, unknown label)
};

class WindowHost {
 public:
  enum class Verb { Open, Find, Show, Focus, Close };
  virtual ~WindowHost() = default;
  // Runs one operation on the window thread and reports back through `done`
  // (called on the window thread). Open with a label in use replaces nothing:
  // the caller closes first when it means to replace.
  virtual void perform(Verb verb, WindowSpec spec, std::function<void(WindowResult)> done) = 0;
};

}  // namespace kovo::host
