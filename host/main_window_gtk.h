// The GTK + WebKitGTK window backend's seams for its own tests: where the
// local document's files come from, and a look at the web views it made.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "host/runtime.h"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitContextMenu WebKitContextMenu;

namespace kovo::host::gtk {

struct LocalFile {
  std::string bytes;
  std::string mime;
};

struct WindowOptions {
  // Answers kovo://app/<path> ("/" is "/index.html"); nullopt is a 404.
  std::function<std::optional<LocalFile>(std::string_view path)> files;
  // The application icon as PNG bytes; empty for none.
  std::string iconPng;
  // Called on the window thread once the main window's view exists, before
  // the document loads.
  std::function<void(WebKitWebView* mainView)> onStarted;
};

// The embedded document and icon.
WindowOptions embeddedDocument();

// runMainWindow with the document and hooks given.
int runMainWindowWith(HostRuntime& runtime, WindowOptions options);

// Leaves only the editing entries (cut, copy, paste, spelling) of the main
// view's context menu; true when nothing is left and no menu should show.
bool trimContextMenu(WebKitContextMenu* menu);

// The web view of the window with this label ("main" included), or null.
// Window thread only, while the loop runs.
WebKitWebView* viewForLabel(const std::string& label);

}  // namespace kovo::host::gtk
