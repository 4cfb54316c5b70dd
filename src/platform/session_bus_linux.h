#pragma once
// GIO's D-Bus calls, loaded at their first use rather than at every start: GIO and the
// libraries it brings with it cost about a millisecond of each start, and only the folder
// dialog and Reveal speak to the session bus.
#include <gio/gio.h>

namespace fd {

struct SessionBusCalls {
  decltype(&g_bus_get_sync) busGetSync;
  decltype(&g_dbus_connection_call_sync) callSync;
  decltype(&g_dbus_connection_signal_subscribe) signalSubscribe;
  decltype(&g_dbus_connection_signal_unsubscribe) signalUnsubscribe;
  decltype(&g_dbus_connection_get_unique_name) uniqueName;
  decltype(&g_object_unref) objectUnref;
};

// Null when GIO cannot be loaded: the caller goes on as it does without a session bus.
const SessionBusCalls* sessionBusCalls();

// The session bus, or null when there is none to be had; given back with objectUnref.
GDBusConnection* sessionBus(const SessionBusCalls& gio);

}  // namespace fd
