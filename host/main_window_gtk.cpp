// The native front end on Linux: GTK 3 windows with WebKitGTK 4.1 web views.
// The main window shows the embedded document from kovo://app and is the only
// view with the bridge; extra windows by label show remote pages without it.
#include "host/main_window_gtk.h"

#include <gtk/gtk.h>
#include <sodium.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/assets.h"
#include "host/download_name.h"
#include "host/host_config.h"
#include "host/main_window.h"
#include "host/windows.h"

namespace kovo::host {

namespace gtk {

namespace {

constexpr const char* SCHEME = "kovo";
constexpr const char* LOCAL_HOST = "app";
constexpr const char* INDEX_URL = "kovo://app/index.html";
constexpr const char* LOCAL_PAGES = "kovo://app/*";
constexpr const char* HANDLER = "kovo";
constexpr int DEFAULT_WIDTH = 1440;
constexpr int DEFAULT_HEIGHT = 900;
constexpr int MIN_WIDTH = 1024;
constexpr int MIN_HEIGHT = 640;
constexpr std::size_t SECRET_BYTES = 32;
constexpr int MAX_PROCESS_ENDS = 3;  // in a row, without the document finishing a load

void logLine(const std::string& text) { std::cerr << "kovo: " << text << std::endl; }

// The shell's name for a key press, or null. Locks (Caps, Num) do not count.
const char* shellKeyOf(guint keyval, GdkModifierType state) {
  const guint mods = state & gtk_accelerator_get_default_mod_mask();
  if (gdk_keyval_to_lower(keyval) == GDK_KEY_k && (mods & ~GDK_SHIFT_MASK) == GDK_CONTROL_MASK) return "search";
  if (keyval == GDK_KEY_F6 && (mods & ~GDK_SHIFT_MASK) == 0)
    return (mods & GDK_SHIFT_MASK) ? "previousRegion" : "nextRegion";
  return nullptr;
}

std::string randomSecret() {
  unsigned char raw[SECRET_BYTES];
  randombytes_buf(raw, sizeof raw);
  char hex[SECRET_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
  sodium_memzero(raw, sizeof raw);
  return hex;
}

// Runs `fn` on the window thread from an idle callback at default priority,
// so bridge traffic is not starved by redraws.
template <class F>
void postToWindowThread(F fn) {
  auto* task = new F{std::move(fn)};
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<F*>(data))();
        return G_SOURCE_REMOVE;
      },
      task, [](gpointer data) { delete static_cast<F*>(data); });
}

class Backend;

// What other threads hold of the backend: replies and events for the main
// document, window operations and the activator. Everything is dropped (or
// answered with an error) once the window loop has ended.
class Link : public std::enable_shared_from_this<Link> {
 public:
  // Any thread. Queues one bridge message for the document: an event (no
  // load), or the reply to a call made by the document of load `load`, which
  // is dropped should another document have replaced it meanwhile.
  void deliver(std::string message, std::optional<std::uint64_t> load = std::nullopt) {
    std::lock_guard lock{mutex_};
    if (!open_) return;
    pending_.push_back({std::move(message), load});
    if (flushScheduled_) return;
    flushScheduled_ = true;
    postToWindowThread([self = shared_from_this()] { self->flush(); });
  }

  // Any thread. `fn` runs on the window thread with the backend, or with null
  // once the loop has ended (then possibly on the calling thread).
  void onWindowThread(std::function<void(Backend*)> fn) {
    {
      std::lock_guard lock{mutex_};
      if (open_) {
        postToWindowThread([self = shared_from_this(), fn = std::move(fn)] { fn(self->backend_); });
        return;
      }
    }
    fn(nullptr);
  }

  // Window thread.
  void attach(Backend* backend) { backend_ = backend; }
  void close() {
    std::lock_guard lock{mutex_};
    open_ = false;
    pending_.clear();
    backend_ = nullptr;
  }

 private:
  struct Message {
    std::string text;
    std::optional<std::uint64_t> load;
  };
  void flush();

  std::mutex mutex_;
  bool open_ = true;
  bool flushScheduled_ = false;
  std::vector<Message> pending_;
  Backend* backend_ = nullptr;  // read and written on the window thread only
};

struct ExtraWindow {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
};

Backend* current = nullptr;  // the running backend, window thread only

class Backend {
 public:
  Backend(HostRuntime& runtime, WindowOptions options)
      : runtime_{runtime}, options_{std::move(options)}, secret_{randomSecret()} {}

  ~Backend() { sodium_memzero(secret_.data(), secret_.size()); }

  // Builds the context and the main window; false (after a message) when the
  // web view cannot be made.
  bool start() {
    const auto webData = runtime_.config().dataDir / "webview";
    const std::string dataDir = webData.string();
    const std::string cacheDir = (webData / "cache").string();
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", dataDir.c_str(),
                                                                     "base-cache-directory", cacheDir.c_str(), nullptr);
    if (!data) {
      logLine("the web view's data store could not be created under " + dataDir);
      return false;
    }
    WebKitCookieManager* cookies = webkit_website_data_manager_get_cookie_manager(data);
    const std::string cookieFile = (webData / "cookies.sqlite").string();
    webkit_cookie_manager_set_persistent_storage(cookies, cookieFile.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    // The framed service pages sign in through a cookie set inside a frame of
    // the local document, a site other than the top page's: accept it whatever
    // a WebKit release makes of a custom-scheme top page.
    webkit_cookie_manager_set_accept_policy(cookies, WEBKIT_COOKIE_POLICY_ACCEPT_ALWAYS);

    context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    if (!context_) {
      logLine("the web view could not be started");
      return false;
    }
    webkit_web_context_register_uri_scheme(context_, SCHEME, &Backend::serveLocal, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    // A secure origin may frame the https service and use the clipboard and
    // storage like any secure page.
    webkit_security_manager_register_uri_scheme_as_secure(security, SCHEME);
    // The document saves a file as a browser would (a link with `download`);
    // here the person picks where it goes.
    g_signal_connect(context_, "download-started", G_CALLBACK(&Backend::onDownloadStarted), this);

    mainView_ = makeMainView();
    if (!mainView_) {
      logLine("the web view could not be created");
      return false;
    }
    mainWindow_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(mainWindow_), MAIN_WINDOW_TITLE);
    gtk_window_set_default_size(GTK_WINDOW(mainWindow_), DEFAULT_WIDTH, DEFAULT_HEIGHT);
    GdkGeometry hints{};
    hints.min_width = MIN_WIDTH;
    hints.min_height = MIN_HEIGHT;
    gtk_window_set_geometry_hints(GTK_WINDOW(mainWindow_), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(GTK_WINDOW(mainWindow_), GTK_WIN_POS_CENTER);
    if (GdkPixbuf* icon = iconPixbuf()) {
      gtk_window_set_icon(GTK_WINDOW(mainWindow_), icon);
      gtk_window_set_default_icon(icon);
      g_object_unref(icon);
    }
    gtk_container_add(GTK_CONTAINER(mainWindow_), GTK_WIDGET(mainView_));
    g_signal_connect(mainWindow_, "destroy", G_CALLBACK(&Backend::onMainDestroyed), this);
    g_signal_connect(mainWindow_, "delete-event", G_CALLBACK(&Backend::onMainCloseAsked), this);
    // Connected on the window, so it runs before the web view is given the key.
    g_signal_connect(mainWindow_, "key-press-event", G_CALLBACK(&Backend::onMainKey), this);
    g_signal_connect(mainView_, "close", G_CALLBACK(&Backend::onMainViewClose), this);

    if (options_.onStarted) options_.onStarted(mainView_);
    webkit_web_view_load_uri(mainView_, INDEX_URL);
    gtk_window_maximize(GTK_WINDOW(mainWindow_));
    gtk_widget_show_all(mainWindow_);
    gtk_window_present(GTK_WINDOW(mainWindow_));
    return true;
  }

  // Closes every window (the main window last) and lets go of the context.
  void shutdown() {
    auto extras = std::move(extras_);
    for (auto& [label, extra] : extras) gtk_widget_destroy(extra.window);
    if (mainWindow_) {
      GtkWidget* window = std::exchange(mainWindow_, nullptr);
      g_signal_handlers_disconnect_by_data(window, this);
      gtk_widget_destroy(window);
    }
    mainView_ = nullptr;
    if (userContent_) {
      g_signal_handlers_disconnect_by_data(userContent_, this);
      g_clear_object(&userContent_);
    }
    g_clear_object(&context_);
  }

  bool failed() const { return failed_; }

  WebKitWebView* viewFor(const std::string& label) const {
    if (label == MAIN_WINDOW_LABEL) return mainView_;
    const auto found = extras_.find(label);
    return found == extras_.end() ? nullptr : found->second.view;
  }

  void present() {
    if (mainWindow_) gtk_window_present(GTK_WINDOW(mainWindow_));
  }

  // Runs the scripts of one flush in the main document. The receiver is
  // called only while the main frame still shows the local document, so
  // neither a reply nor a session record can reach another page.
  void deliverToDocument(const std::vector<std::string>& messages) {
    if (!mainView_ || messages.empty()) return;
    std::string script =
        "(function(ms){if(location.protocol!=='kovo:'||location.host!=='app')return;"
        "var r=window.__kovoReceive;if(typeof r!=='function')return;"
        "for(var i=0;i<ms.length;i++){try{r.call(window,ms[i]);}catch(e){console.error(e);}}})([";
    for (std::size_t i = 0; i < messages.size(); ++i) {
      if (i) script += ',';
      script += messages[i];
    }
    script += "]);";
    webkit_web_view_evaluate_javascript(mainView_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }

  WindowResult perform(WindowHost::Verb verb, const WindowSpec& spec) {
    using Verb = WindowHost::Verb;
    const bool isMain = spec.label == MAIN_WINDOW_LABEL;
    const auto found = extras_.find(spec.label);
    const bool exists = isMain ? mainWindow_ != nullptr : found != extras_.end();
    GtkWidget* window = isMain ? mainWindow_ : (exists ? found->second.window : nullptr);
    WindowResult result;
    switch (verb) {
      case Verb::Find:
        result.exists = exists;
        return result;
      case Verb::Open:
        if (spec.label.empty()) {
          result.error = "A window needs a label.";
        } else if (exists) {
          result.error = "A window labelled \"" + spec.label + "\" is already open.";
        } else {
          result.error = openExtra(spec);
          result.exists = !result.error;
        }
        return result;
      case Verb::Show:
      case Verb::Focus:
      case Verb::Close:
        break;
    }
    if (!exists) {
      result.error = "No window is labelled \"" + spec.label + "\".";
      return result;
    }
    result.exists = true;
    if (verb == Verb::Show) {
      gtk_widget_show(window);
      gtk_window_deiconify(GTK_WINDOW(window));
    } else if (verb == Verb::Focus) {
      gtk_window_present(GTK_WINDOW(window));
    } else if (isMain) {
      // Closing the main window ends the till; only the person does that.
      result.error = "The main window cannot be closed from the document.";
    } else {
      gtk_widget_destroy(window);  // the destroy handler forgets the label
      result.exists = false;
    }
    return result;
  }

 private:
  WebKitWebView* makeMainView() {
    userContent_ = webkit_user_content_manager_new();
    const std::string source = "window.__kovoBridge = {secret: \"" + secret_ + "\"};";
    const char* allowed[] = {LOCAL_PAGES, nullptr};
    // Top frame only and local pages only: a framed service page, or any page
    // the main frame might be sent to, never sees the secret.
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr);
    webkit_user_content_manager_add_script(userContent_, script);
    webkit_user_script_unref(script);
    g_signal_connect(userContent_, "script-message-received::kovo", G_CALLBACK(&Backend::onBridgeMessage), this);
    if (!webkit_user_content_manager_register_script_message_handler(userContent_, HANDLER)) return nullptr;

    WebKitSettings* settings = baseSettings();
    // The document's console is where its `[kovo] …` lines go; support and
    // the tests read them on stdout.
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                              userContent_, "settings", settings, nullptr));
    g_object_unref(settings);
    if (!view) return nullptr;
    keepZoomFixed(view);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(&Backend::onMainProcessEnded), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(&Backend::onMainLoadChanged), this);
    g_signal_connect(view, "load-failed", G_CALLBACK(&Backend::onMainLoadFailed), this);
    g_signal_connect(view, "permission-request", G_CALLBACK(&Backend::onPermissionRequest), nullptr);
    // No Reload, Back or Inspect for a cashier: only the editing entries stay.
    g_signal_connect(view, "context-menu",
                     G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                    gpointer) -> gboolean { return trimContextMenu(menu); }),
                     nullptr);
    return view;
  }

  static WebKitSettings* baseSettings() {
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    return settings;
  }

  // WebKitGTK binds no zoom keys of its own; what is left is a pinch on a
  // touchpad and Ctrl with the wheel, which are stopped here, and any other
  // change of the zoom level, which is undone.
  static void keepZoomFixed(WebKitWebView* view) {
    g_signal_connect(view, "event", G_CALLBACK(+[](GtkWidget*, GdkEvent* event, gpointer) -> gboolean {
                       if (event->type == GDK_TOUCHPAD_PINCH) return TRUE;
                       if (event->type == GDK_SCROLL && (event->scroll.state & GDK_CONTROL_MASK)) return TRUE;
                       return FALSE;
                     }),
                     nullptr);
    g_signal_connect(view, "notify::zoom-level", G_CALLBACK(+[](WebKitWebView* v, GParamSpec*, gpointer) {
                       if (webkit_web_view_get_zoom_level(v) != 1.0) webkit_web_view_set_zoom_level(v, 1.0);
                     }),
                     nullptr);
  }

  GdkPixbuf* iconPixbuf() const {
    if (options_.iconPng.empty()) return nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) return nullptr;
    GdkPixbuf* pixbuf = nullptr;
    const auto* bytes = reinterpret_cast<const guchar*>(options_.iconPng.data());
    if (gdk_pixbuf_loader_write(loader, bytes, options_.iconPng.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
      if (pixbuf) g_object_ref(pixbuf);
    } else {
      gdk_pixbuf_loader_close(loader, nullptr);
      logLine("the application icon could not be read");
    }
    g_object_unref(loader);
    return pixbuf;
  }

  // Extra windows show remote pages: no bridge, no secret, their own (empty)
  // user content. They share the context, so a service sign-in made in a
  // frame of the main window holds in them too.
  std::optional<std::string> openExtra(const WindowSpec& spec) {
    GUri* uri = g_uri_parse(spec.url.c_str(), G_URI_FLAGS_NONE, nullptr);
    const std::string scheme = uri && g_uri_get_scheme(uri) ? g_uri_get_scheme(uri) : "";
    const bool web = (scheme == "https" || scheme == "http") && g_uri_get_host(uri) && *g_uri_get_host(uri);
    if (uri) g_uri_unref(uri);
    if (!web) return "Could not open the window \"" + spec.label + "\": its address is not a web address.";

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitSettings* settings = baseSettings();
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                              content, "settings", settings, nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    if (!view) return "Could not open the window \"" + spec.label + "\".";
    keepZoomFixed(view);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), spec.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), spec.width > 0 ? spec.width : 800,
                                spec.height > 0 ? spec.height : 600);
    gtk_window_set_resizable(GTK_WINDOW(window), spec.resizable);
    if (spec.centred) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

    // The label is free again once the window is gone, however it went.
    auto* label = new std::string{spec.label};
    g_signal_connect_data(
        window, "destroy", G_CALLBACK(+[](GtkWidget* w, gpointer data) {
          if (current) current->forget(*static_cast<std::string*>(data), w);
        }),
        label, [](gpointer data, GClosure*) { delete static_cast<std::string*>(data); }, GConnectFlags{});
    // A page's window.close() closes its window.
    g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView* v, gpointer) {
                       gtk_widget_destroy(gtk_widget_get_toplevel(GTK_WIDGET(v)));
                     }),
                     nullptr);

    extras_[spec.label] = ExtraWindow{window, view};
    webkit_web_view_load_uri(view, spec.url.c_str());
    gtk_widget_show_all(window);
    gtk_window_present(GTK_WINDOW(window));
    return std::nullopt;
  }

  void forget(const std::string& label, GtkWidget* window) {
    const auto found = extras_.find(label);
    if (found != extras_.end() && found->second.window == window) extras_.erase(found);
  }

  static void serveLocal(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<Backend*>(data);
    GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
    std::optional<LocalFile> file;
    if (uri && g_strcmp0(g_uri_get_host(uri), LOCAL_HOST) == 0 && self->options_.files) {
      std::string path = g_uri_get_path(uri);
      if (path.empty()) path = "/";
      try {
        file = self->options_.files(path);
      } catch (const std::exception& e) {
        logLine("could not read " + path + ": " + e.what());
      }
    }
    if (uri) g_uri_unref(uri);

    if (!file) {
      static constexpr char NOT_FOUND[] = "Not found";
      respond(request, 404, "Not Found", "text/plain; charset=utf-8", std::string{NOT_FOUND});
      return;
    }
    respond(request, 200, "OK", file->mime, std::move(file->bytes));
  }

  static void respond(WebKitURISchemeRequest* request, int status, const char* reason, const std::string& mime,
                      std::string body) {
    const auto size = static_cast<gint64>(body.size());
    auto* held = new std::string{std::move(body)};
    GBytes* bytes = g_bytes_new_with_free_func(
        held->data(), held->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, held);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
    webkit_uri_scheme_response_set_content_type(response, mime.c_str());
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
  }

  // A message from the main window's view: checked against the secret, which
  // is then dropped; the rest goes to the bridge. A refused message is never
  // answered and its content (which may hold a guessed secret or a password)
  // is never logged.
  static void onBridgeMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* self = static_cast<Backend*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return refuse("it is not text");
    char* raw = jsc_value_to_string(value);
    WindowMessage message = windowRequest(raw ? raw : "", self->secret_);
    g_free(raw);
    if (!message.request) return refuse(message.refusal);
    // A reply goes back only to the document that asked: after a reload, a
    // late answer to the old page's call must not settle the new page's.
    self->runtime_.bridge().handle(std::move(*message.request), [link = self->link_, load = self->documentLoad_](std::string reply) {
      link->deliver(std::move(reply), load);
    });
  }

  // The framed service pages get what a browser tab of theirs would have:
  // camera, microphone, location and the clipboard. Which frame may ask is
  // the document's `allow` list on its frame; anything else is refused.
  static void onDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    g_signal_connect(download, "decide-destination", G_CALLBACK(&Backend::onDecideDestination), data);
    g_signal_connect(download, "failed", G_CALLBACK(+[](WebKitDownload*, GError* error, gpointer) {
                       // A cancelled chooser ends the download as cancelled: nothing to say.
                       if (!g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER))
                         logLine(std::string{"a download failed: "} + error->message);
                     }),
                     nullptr);
  }

  // Where a file goes: the folder KOVO_DOWNLOAD_DIR names (tests), else the
  // person's choice in a save dialog opened on the Downloads folder. The
  // page's suggestion is only ever a plain name.
  static gboolean onDecideDestination(WebKitDownload* download, gchar* suggested, gpointer data) {
    auto* self = static_cast<Backend*>(data);
    const std::string name = safeDownloadName(suggested ? suggested : "");
    std::string path;
    if (const char* fixed = g_getenv("KOVO_DOWNLOAD_DIR"); fixed && *fixed) {
      path = (std::filesystem::path{fixed} / name).string();
      webkit_download_set_allow_overwrite(download, TRUE);
    } else {
      const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
      if (!folder || !g_file_test(folder, G_FILE_TEST_IS_DIR)) folder = g_get_home_dir();
      GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
          "Save file", self->mainWindow_ ? GTK_WINDOW(self->mainWindow_) : nullptr, GTK_FILE_CHOOSER_ACTION_SAVE,
          "_Save", "_Cancel");
      GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
      gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
      gtk_file_chooser_set_current_folder(files, folder);
      gtk_file_chooser_set_current_name(files, name.c_str());
      if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
        if (gchar* chosen = gtk_file_chooser_get_filename(files)) {
          path = chosen;
          g_free(chosen);
        }
      }
      g_object_unref(chooser);
      // The dialog asked before replacing a file.
      if (!path.empty()) webkit_download_set_allow_overwrite(download, TRUE);
    }
    if (path.empty()) {
      webkit_download_cancel(download);
      return TRUE;
    }
    // This WebKit API takes the destination as a file URI.
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (!uri) {
      webkit_download_cancel(download);
      return TRUE;
    }
    webkit_download_set_destination(download, uri);
    g_free(uri);
    return TRUE;
  }

  static gboolean onPermissionRequest(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request) || WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request) ||
        WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request) || WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) {
      webkit_permission_request_allow(request);
    } else {
      webkit_permission_request_deny(request);
    }
    return TRUE;
  }

  // The shell's keys (Ctrl+K to the menu search, F6 and Shift+F6 round its
  // regions) are taken here, before the web view, and sent to the document as
  // an event: with the focus inside a framed page of another origin the
  // document would never see them. Every other key goes on to the page.
  static gboolean onMainKey(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto* self = static_cast<Backend*>(data);
    const char* key = shellKeyOf(event->keyval, static_cast<GdkModifierType>(event->state));
    if (!key) return FALSE;
    self->runtime_.bridge().emit("shellKey", key);
    return TRUE;
  }

  static void refuse(const char* why) { logLine(std::string{"refused a bridge message: "} + why); }

  // The person closing the main window: the document's unload guard gets
  // its say first (WebKit asks, then emits "close"). A web process that no
  // longer answers cannot hold the window open.
  static gboolean onMainCloseAsked(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<Backend*>(data);
    if (!self->mainView_ || !webkit_web_view_get_is_web_process_responsive(self->mainView_)) return FALSE;
    webkit_web_view_try_close(self->mainView_);
    return TRUE;
  }

  // After the guard, or the document's own window.close() (which leaves the
  // page unable to load anything, so the till ends rather than lingering
  // half-closed). WebKit does not let a framed page of another origin close it.
  static void onMainViewClose(WebKitWebView*, gpointer data) {
    auto* self = static_cast<Backend*>(data);
    if (self->mainWindow_) gtk_widget_destroy(self->mainWindow_);
  }

  static void onMainDestroyed(GtkWidget*, gpointer data) {
    auto* self = static_cast<Backend*>(data);
    self->mainWindow_ = nullptr;
    self->mainView_ = nullptr;
    gtk_main_quit();
  }

  static void onMainLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<Backend*>(data);
    if (event == WEBKIT_LOAD_COMMITTED) {
      self->committedOnce_ = true;
      ++self->documentLoad_;
    }
    if (event == WEBKIT_LOAD_FINISHED) self->endsSinceLoad_ = 0;
  }

  static gboolean onMainLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
    logLine(std::string{"the page "} + (uri ? uri : "?") + " did not load: " + (error ? error->message : "?"));
    return FALSE;
  }

  // A web process that dies before it ever showed the document means there
  // is no working web view: a fatal start. Later the document is loaded
  // again, unless it keeps dying before it finishes loading.
  static void onMainProcessEnded(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* self = static_cast<Backend*>(data);
    const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "ran out of memory"
                      : reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API   ? "was ended"
                                                                         : "crashed";
    if (!self->committedOnce_ || ++self->endsSinceLoad_ >= MAX_PROCESS_ENDS) {
      logLine(std::string{"fatal: the web view's process "} + why +
              (self->committedOnce_ ? " again before the document could load" : " before it showed the document"));
      self->failed_ = true;
      gtk_main_quit();
      return;
    }
    logLine(std::string{"the web view's process "} + why + "; loading the document again");
    webkit_web_view_load_uri(view, INDEX_URL);
  }

 public:
  std::shared_ptr<Link> link_ = std::make_shared<Link>();
  std::uint64_t documentLoad() const { return documentLoad_; }

 private:
  HostRuntime& runtime_;
  WindowOptions options_;
  std::string secret_;
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* userContent_ = nullptr;
  GtkWidget* mainWindow_ = nullptr;
  WebKitWebView* mainView_ = nullptr;
  std::map<std::string, ExtraWindow> extras_;
  bool committedOnce_ = false;
  std::uint64_t documentLoad_ = 0;  // bumped each time a document is committed in the main view
  int endsSinceLoad_ = 0;
  bool failed_ = false;
};

void Link::flush() {
  std::vector<Message> pending;
  {
    std::lock_guard lock{mutex_};
    pending.swap(pending_);
    flushScheduled_ = false;
  }
  if (!backend_) return;
  std::vector<std::string> messages;
  for (Message& m : pending)
    if (!m.load || *m.load == backend_->documentLoad()) messages.push_back(std::move(m.text));
  backend_->deliverToDocument(messages);
}

class GtkWindowHost final : public WindowHost {
 public:
  explicit GtkWindowHost(std::shared_ptr<Link> link) : link_{std::move(link)} {}

  void perform(Verb verb, WindowSpec spec, std::function<void(WindowResult)> done) override {
    link_->onWindowThread([verb, spec = std::move(spec), done = std::move(done)](Backend* backend) {
      if (!backend) {
        WindowResult closed;
        closed.error = "The windows are closed.";
        done(std::move(closed));
        return;
      }
      done(backend->perform(verb, spec));
    });
  }

 private:
  std::shared_ptr<Link> link_;
};

// The app thread may have read the window host just before the loop ended and
// call it afterwards, so hosts live as long as the process (one per run).
WindowHost* keepWindowHost(std::shared_ptr<Link> link) {
  static std::mutex mutex;
  static std::deque<std::unique_ptr<GtkWindowHost>> hosts;
  std::lock_guard lock{mutex};
  hosts.push_back(std::make_unique<GtkWindowHost>(std::move(link)));
  return hosts.back().get();
}

}  // namespace

WindowOptions embeddedDocument() {
  WindowOptions options;
  options.files = [](std::string_view path) -> std::optional<LocalFile> {
    const Asset* asset = findAsset(path);
    if (!asset) return std::nullopt;
    return LocalFile{decompress(*asset), std::string{asset->mime}};
  };
  for (const Asset& asset : embeddedAssets()) {
    if (asset.path.starts_with("/assets/icon-") && asset.path.ends_with(".png")) {
      try {
        options.iconPng = decompress(asset);
      } catch (const std::exception& e) {
        logLine(std::string{"the application icon is unreadable: "} + e.what());
      }
      break;
    }
  }
  return options;
}

WebKitWebView* viewForLabel(const std::string& label) { return current ? current->viewFor(label) : nullptr; }

bool trimContextMenu(WebKitContextMenu* menu) {
  static constexpr WebKitContextMenuAction EDITING[] = {
      WEBKIT_CONTEXT_MENU_ACTION_CUT,        WEBKIT_CONTEXT_MENU_ACTION_COPY,
      WEBKIT_CONTEXT_MENU_ACTION_PASTE,      WEBKIT_CONTEXT_MENU_ACTION_DELETE,
      WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS,
      WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING, WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING,
      WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS, WEBKIT_CONTEXT_MENU_ACTION_UNICODE,
      WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT};
  std::vector<WebKitContextMenuItem*> drop;
  for (GList* item = webkit_context_menu_get_items(menu); item; item = item->next) {
    auto* entry = static_cast<WebKitContextMenuItem*>(item->data);
    const WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(entry);
    if (std::find(std::begin(EDITING), std::end(EDITING), action) == std::end(EDITING)) drop.push_back(entry);
  }
  for (WebKitContextMenuItem* entry : drop) webkit_context_menu_remove(menu, entry);
  // Separators alone make no menu.
  for (GList* item = webkit_context_menu_get_items(menu); item; item = item->next)
    if (!webkit_context_menu_item_is_separator(static_cast<WebKitContextMenuItem*>(item->data))) return FALSE;
  return TRUE;
}

int runMainWindowWith(HostRuntime& runtime, WindowOptions options) {
  if (sodium_init() < 0) {
    logLine("fatal: the random number source could not be initialised");
    return 1;
  }
  g_set_prgname("in.kovo.desktop");
  g_set_application_name(PRODUCT_NAME);
  if (!gtk_init_check(nullptr, nullptr)) {
    logLine("fatal: no display to open the window on (is DISPLAY set?); `kovo serve` runs without one");
    return 1;
  }

  Backend backend{runtime, std::move(options)};
  backend.link_->attach(&backend);
  current = &backend;
  const int sink =
      runtime.bridge().addEventSink([link = backend.link_](const std::string& event) { link->deliver(event); });
  runtime.setWindowHost(keepWindowHost(backend.link_));
  runtime.setActivator([link = backend.link_] {
    link->onWindowThread([](Backend* b) {
      if (b) b->present();
    });
  });

  bool started = backend.start();
  if (started) gtk_main();

  runtime.setActivator(nullptr);
  runtime.setWindowHost(nullptr);
  runtime.bridge().removeEventSink(sink);
  backend.link_->close();
  current = nullptr;
  backend.shutdown();
  // Window operations already queued are answered ("closed") rather than left waiting.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  if (!started) return 1;
  return backend.failed() ? 1 : 0;
}

}  // namespace gtk

int runMainWindow(HostRuntime& runtime) { return gtk::runMainWindowWith(runtime, gtk::embeddedDocument()); }

}  // namespace kovo::host
