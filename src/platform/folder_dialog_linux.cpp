/*
 * Asks the user for a folder and returns its path, or an empty string when nothing was chosen or
 * no dialog could be shown. The desktop portal is tried first: an OpenFile call over the session
 * bus whose answer comes later as a Response signal, which onResponse records in a PortalWait.
 * Only when the portal cannot be reached are zenity and then kdialog run as child programs that
 * print the path.
 */
#include <atomic>
#include <string>

#include "platform/desktop.h"
#include "platform/session_bus_linux.h"
#include "platform/spawn_linux.h"

namespace fd {

namespace {

constexpr const char* kTitle = "Fendrilo – Klasör seç / Select folder";

enum class Outcome { Unavailable, Cancelled, Chosen };

// Filled by onResponse; done ends the wait loop, and path is set only when chosen is set.
struct PortalWait {
  bool done = false;
  std::string path;
  bool chosen = false;
};

void onResponse(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                GVariant* params, gpointer data) {
  auto* w = static_cast<PortalWait*>(data);
  guint32 response = 2;
  GVariant* results = nullptr;
  // A reply code other than 0, or no results, leaves chosen false, so the caller reports
  // Cancelled.
  g_variant_get(params, "(u@a{sv})", &response, &results);
  if (response == 0 && results) {
    const gchar** uris = nullptr;
    if (g_variant_lookup(results, "uris", "^a&s", &uris) && uris && uris[0]) {
      gchar* file = g_filename_from_uri(uris[0], nullptr, nullptr);
      if (file) {
        w->path = file;
        w->chosen = true;
        g_free(file);
      }
    }
    g_free(uris);
  }
  if (results) g_variant_unref(results);
  w->done = true;
}

// The desktop portal's file chooser in folder mode: the native dialog of whatever desktop
// runs, sandboxed or not.
Outcome pickWithPortal(std::string& out) {
  const SessionBusCalls* gio = sessionBusCalls();
  GDBusConnection* bus = gio ? sessionBus(*gio) : nullptr;
  if (!bus) return Outcome::Unavailable;
  GMainContext* ctx = g_main_context_new();
  // Made the thread default before subscribing, so the signal is dispatched to ctx, which the wait
  // below iterates.
  g_main_context_push_thread_default(ctx);

  static std::atomic<int> serial{0};
  const std::string token = "fendrilo" + std::to_string(++serial);
  // The character pointer is advanced past the leading colon, and dots become underscores below,
  // so the handle is the request path the portal builds from this sender and token.
  std::string sender = gio->uniqueName(bus) + 1;  // ":1.42" → "1.42"
  for (char& c : sender)
    if (c == '.') c = '_';
  const std::string handle = "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;

  PortalWait wait;
  // Subscribed before OpenFile is called, so a Response sent right after the call returns is not
  // missed.
  const guint sub = gio->signalSubscribe(
      bus, "org.freedesktop.portal.Desktop", "org.freedesktop.portal.Request", "Response",
      handle.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE, onResponse, &wait, nullptr);

  GVariantBuilder opts;
  g_variant_builder_init(&opts, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&opts, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_variant_builder_add(&opts, "{sv}", "directory", g_variant_new_boolean(TRUE));
  g_variant_builder_add(&opts, "{sv}", "modal", g_variant_new_boolean(TRUE));
  GVariant* reply = gio->callSync(
      bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
      "org.freedesktop.portal.FileChooser", "OpenFile",
      g_variant_new("(ssa{sv})", "", kTitle, &opts), nullptr, G_DBUS_CALL_FLAGS_NONE, 10000,
      nullptr, nullptr);
  Outcome outcome = Outcome::Unavailable;
  if (reply) {
    g_variant_unref(reply);
    while (!wait.done) g_main_context_iteration(ctx, TRUE);
    // Cancelled also covers an empty or unconvertible URI; out then stays empty.
    outcome = wait.chosen ? Outcome::Chosen : Outcome::Cancelled;
    out = wait.path;
  }
  // Undone in the reverse order of setup, on both the reply and the no-reply path.
  gio->signalUnsubscribe(bus, sub);
  g_main_context_pop_thread_default(ctx);
  g_main_context_unref(ctx);
  gio->objectUnref(bus);
  return outcome;
}

// A dialog program that prints the chosen folder; unavailable when it cannot be started.
Outcome pickWithProgram(const std::vector<std::string>& argv, std::string& out) {
  // argv must not be empty; a program not on PATH or not started counts as Unavailable, so the
  // next one is tried.
  if (!onPath(argv[0].c_str())) return Outcome::Unavailable;
  auto r = spawnAndWait(argv);
  if (!r) return Outcome::Unavailable;
  std::string path = r->out;
  while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
  if (r->exitCode != 0 || path.empty()) return Outcome::Cancelled;
  out = path;
  return Outcome::Chosen;
}

}  // namespace

std::string pickFolder() {
  std::string path;
  // A dialog that was shown but dismissed returns the empty path here instead of opening another
  // one.
  if (pickWithPortal(path) != Outcome::Unavailable) return path;
  if (pickWithProgram({"zenity", "--file-selection", "--directory", std::string("--title=") + kTitle},
                      path) != Outcome::Unavailable)
    return path;
  // kdialog is the last choice, so its outcome is not checked; it opens in the home folder, or in
  // "/" when that is empty.
  const std::string start = homeFolder().empty() ? "/" : homeFolder();
  pickWithProgram({"kdialog", "--getexistingdirectory", start, "--title", kTitle}, path);
  return path;
}

}  // namespace fd
