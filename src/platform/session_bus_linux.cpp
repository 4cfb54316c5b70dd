/*
 * Loads GIO's session-bus functions on first use: libgio is opened once and six functions are
 * looked up. The table is handed out only when all of them were found; otherwise every call
 * returns null. sessionBus asks for the session connection with no cancellable and no error.
 */
#include "platform/session_bus_linux.h"

#include "platform/shared_library_posix.h"

namespace fd {

const SessionBusCalls* sessionBusCalls() {
  static const SessionBusCalls* calls = []() -> const SessionBusCalls* {
    void* gio = openLibrary("libgio-2.0.so.0");
    static SessionBusCalls c;
    const bool all = findFunction(gio, "g_bus_get_sync", c.busGetSync) &&
                     findFunction(gio, "g_dbus_connection_call_sync", c.callSync) &&
                     findFunction(gio, "g_dbus_connection_signal_subscribe", c.signalSubscribe) &&
                     findFunction(gio, "g_dbus_connection_signal_unsubscribe", c.signalUnsubscribe) &&
                     findFunction(gio, "g_dbus_connection_get_unique_name", c.uniqueName) &&
                     findFunction(gio, "g_object_unref", c.objectUnref);  // from GObject, which GIO brings
    return all ? &c : nullptr;
  }();
  return calls;
}

GDBusConnection* sessionBus(const SessionBusCalls& gio) {
  return gio.busGetSync(G_BUS_TYPE_SESSION, nullptr, nullptr);
}

}  // namespace fd
