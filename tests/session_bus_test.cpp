// The folder dialog and Reveal over a session bus of the test's own, with stand-ins for the
// desktop portal and the file manager that answer as the real ones do and note what they
// were asked. GIO is loaded by the program only when these first need it.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "platform/desktop.h"
#include "support/env.h"
#include "support/process.h"
#include "support/tempdir.h"

using namespace fdtest;
namespace fs = std::filesystem;

namespace {

constexpr const char* kInterfaces = R"(<node>
  <interface name="org.freedesktop.portal.FileChooser">
    <method name="OpenFile">
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="o" direction="out"/>
    </method>
  </interface>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  </interface>
</node>)";

// A bus daemon of the test's own, and the desktop's two services on it, served by a thread
// of their own. The portal answers every request with `response` and, when it is 0, the
// folder `chosen`.
class Desktop {
 public:
  Desktop(guint32 response, std::string chosen, bool fileManager)
      : response_(response), chosen_(std::move(chosen)),
        daemon_({}, {"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"}) {
    const auto address = daemon_.readLine(10000);
    if (!address) return;
    address_ = *address;
    bus_ = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!bus_) return;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterfaces, nullptr);
    static const GDBusInterfaceVTable vtable = {&Desktop::onCall, nullptr, nullptr, {}};
    g_dbus_connection_register_object(bus_, "/org/freedesktop/portal/desktop", node->interfaces[0], &vtable,
                                      this, nullptr, nullptr);
    g_dbus_connection_register_object(bus_, "/org/freedesktop/FileManager1", node->interfaces[1], &vtable, this,
                                      nullptr, nullptr);
    g_dbus_node_info_unref(node);
    own("org.freedesktop.portal.Desktop");
    if (fileManager) own("org.freedesktop.FileManager1");
    // Calls are dispatched on the thread whose main context was current when the bus
    // connection was made: the default one, iterated here.
    server_ = std::thread([this] {
      while (!stop_) g_main_context_iteration(nullptr, TRUE);
    });
  }
  ~Desktop() {
    stop_ = true;
    g_main_context_wakeup(nullptr);
    if (server_.joinable()) server_.join();
    if (bus_) g_object_unref(bus_);
  }
  const std::string& address() const { return address_; }
  std::vector<std::string> asked() {
    std::lock_guard lock(mu_);
    return asked_;
  }

 private:
  void own(const char* name) {
    GVariant* r = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name, 0u),
                                              nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (r) g_variant_unref(r);
  }

  static void onCall(GDBusConnection* bus, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                     GVariant* params, GDBusMethodInvocation* call, gpointer self) {
    auto* d = static_cast<Desktop*>(self);
    if (std::string(method) == "ShowItems") {
      const gchar** uris = nullptr;
      const gchar* startup = nullptr;
      g_variant_get(params, "(^a&s&s)", &uris, &startup);
      {
        std::lock_guard lock(d->mu_);
        for (const gchar** u = uris; u && *u; ++u) d->asked_.push_back(std::string("ShowItems ") + *u);
      }
      g_free(uris);
      g_dbus_method_invocation_return_value(call, nullptr);
      return;
    }
    // OpenFile: the request's object is named after the caller and its token, as the portal
    // documents it; the answer comes as that object's Response signal.
    const gchar *parent = nullptr, *title = nullptr;
    GVariant* options = nullptr;
    g_variant_get(params, "(&s&s@a{sv})", &parent, &title, &options);
    const gchar* token = "";
    g_variant_lookup(options, "handle_token", "&s", &token);
    gboolean directory = FALSE;
    g_variant_lookup(options, "directory", "b", &directory);
    std::string who = sender + 1;
    for (char& c : who)
      if (c == '.') c = '_';
    const std::string handle = "/org/freedesktop/portal/desktop/request/" + who + "/" + token;
    {
      std::lock_guard lock(d->mu_);
      d->asked_.push_back(std::string("OpenFile ") + title + (directory ? " (folders)" : ""));
    }
    g_variant_unref(options);
    g_dbus_method_invocation_return_value(call, g_variant_new("(o)", handle.c_str()));
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    if (d->response_ == 0) {
      gchar* uri = g_filename_to_uri(d->chosen_.c_str(), nullptr, nullptr);
      const gchar* uris[] = {uri, nullptr};
      g_variant_builder_add(&results, "{sv}", "uris", g_variant_new_strv(uris, -1));
      g_free(uri);
    }
    g_dbus_connection_emit_signal(bus, sender, handle.c_str(), "org.freedesktop.portal.Request", "Response",
                                  g_variant_new("(ua{sv})", d->response_, &results), nullptr);
  }

  guint32 response_;
  std::string chosen_;
  Child daemon_;
  std::string address_;
  GDBusConnection* bus_ = nullptr;
  std::thread server_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<std::string> asked_;
};

}  // namespace

TEST(SessionBus, FolderDialogThroughThePortal) {
  TempDir t;
  const fs::path rec = t / "ran.txt";
  fakeProgram((t / "bin").string(), "zenity", rec.string(), "/from/zenity\n");
  ScopedEnv path("PATH", (t / "bin").string());
  struct Case {
    guint32 response;
    std::string want;
  } cases[] = {{0, "/photos/2024 ağustos"}, {1, ""}};  // chosen; cancelled, with no second dialog
  for (const auto& c : cases) {
    Desktop desktop(c.response, "/photos/2024 ağustos", false);
    ASSERT_FALSE(desktop.address().empty()) << "no bus daemon";
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", desktop.address());
    auto picked = std::async(std::launch::async, fd::pickFolder);
    ASSERT_EQ(picked.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(picked.get(), c.want);
    EXPECT_EQ(desktop.asked(),
              std::vector<std::string>{"OpenFile Fendrilo – Klasör seç / Select folder (folders)"});
  }
  EXPECT_FALSE(fs::exists(rec)) << "the portal answered: zenity was never started";
}

TEST(SessionBus, RevealAsksTheFileManagerToSelectTheFile) {
  TempDir t;
  const fs::path rec = t / "opened.txt";
  fakeProgram((t / "bin").string(), "xdg-open", rec.string());
  ScopedEnv path("PATH", (t / "bin").string());
  const fs::path file = t / "a b" / "ç.jpg";
  {
    Desktop desktop(0, "", true);
    ASSERT_FALSE(desktop.address().empty()) << "no bus daemon";
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", desktop.address());
    fd::reveal(file.string());
    gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
    EXPECT_EQ(desktop.asked(), std::vector<std::string>{std::string("ShowItems ") + uri});
    g_free(uri);
  }
  EXPECT_FALSE(fs::exists(rec)) << "the file manager answered: no folder was opened";
}
