/*
 * Shows a file in the user's file manager. The cleaned path, as a file URI, goes over the session
 * bus to FileManager1's ShowItems, which gets up to five seconds to reply. If GIO, the bus, the
 * URI or a reply is missing, xdg-open is started on the file's folder instead.
 */
#include "core/paths.h"
#include "platform/desktop.h"
#include "platform/session_bus_linux.h"
#include "platform/spawn_linux.h"

namespace fd {

// The file manager's own interface selects the file; without one, the folder opens.
void reveal(const std::string& path) {
  const std::string clean = cleanPath(path);
  const SessionBusCalls* gio = sessionBusCalls();
  GDBusConnection* bus = gio ? sessionBus(*gio) : nullptr;
  bool shown = false;
  if (bus) {
    gchar* uri = g_filename_to_uri(clean.c_str(), nullptr, nullptr);
    if (uri) {
      const gchar* uris[] = {uri, nullptr};
      GVariant* reply = gio->callSync(
          bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
          "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""),
          nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      if (reply) {
        shown = true;
        g_variant_unref(reply);
      }
      g_free(uri);
    }
    gio->objectUnref(bus);
  }
  if (!shown) spawnDetached({"xdg-open", dirName(clean)});
}

}  // namespace fd
