#include "platform/session_bus_linux.h"

#include <dlfcn.h>

namespace fd {

const SessionBusCalls* sessionBusCalls() {
  static const SessionBusCalls* calls = []() -> const SessionBusCalls* {
    // Kept loaded for the life of the process, as a linked library would be.
    void* gio = dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!gio) return nullptr;
    static SessionBusCalls c;
    const auto find = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(gio, name));
      return fn != nullptr;
    };
    const bool all = find(c.busGetSync, "g_bus_get_sync") & find(c.callSync, "g_dbus_connection_call_sync") &
                     find(c.signalSubscribe, "g_dbus_connection_signal_subscribe") &
                     find(c.signalUnsubscribe, "g_dbus_connection_signal_unsubscribe") &
                     find(c.uniqueName, "g_dbus_connection_get_unique_name") &
                     find(c.objectUnref, "g_object_unref");  // from GObject, which GIO brings
    return all ? &c : nullptr;
  }();
  return calls;
}

GDBusConnection* sessionBus(const SessionBusCalls& gio) {
  return gio.busGetSync(G_BUS_TYPE_SESSION, nullptr, nullptr);
}

}  // namespace fd
