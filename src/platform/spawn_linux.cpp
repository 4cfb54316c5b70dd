/*
 * Starts other programs through GLib from an argument vector looked up on PATH, either left
 * running on its own or waited for with its standard output collected. Both ways build the C
 * argument list with cArgs and run childSetup in the child, so a started program gets back the
 * descriptor limit the program began with. Standard error always goes to /dev/null.
 */
#include "platform/spawn_linux.h"

#include <sys/wait.h>

#include <glib.h>

#include "platform/descriptor_limit.h"

namespace fd {

namespace {
// The pointers borrow the strings of `argv`, which must outlive the result; the trailing null ends
// the list as exec expects.
std::vector<char*> cArgs(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  return args;
}

// Runs in the child before exec: it gets the descriptor limit the program started with.
void childSetup(gpointer) { restoreDescriptorLimit(); }
}  // namespace

bool spawnDetached(const std::vector<std::string>& argv) {
  auto args = cArgs(argv);
  GError* err = nullptr;
  const auto flags = GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                 G_SPAWN_STDERR_TO_DEV_NULL);
  const bool ok = g_spawn_async(nullptr, args.data(), nullptr, flags, childSetup, nullptr,
                                nullptr, &err);
  // The error detail is only freed; a start that failed is reported by `ok` alone.
  if (err) g_error_free(err);
  return ok;
}

bool onPath(const char* program) {
  gchar* found = g_find_program_in_path(program);
  g_free(found);
  return found != nullptr;
}

std::optional<SpawnResult> spawnAndWait(const std::vector<std::string>& argv) {
  auto args = cArgs(argv);
  gchar* out = nullptr;
  gint status = 0;
  GError* err = nullptr;
  const bool ok = g_spawn_sync(nullptr, args.data(), nullptr,
                               GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL),
                               childSetup, nullptr, &out, nullptr, &status, &err);
  if (err) g_error_free(err);
  if (!ok) return std::nullopt;
  SpawnResult r;
  r.out = out ? out : "";
  g_free(out);
  // A child ended by a signal has no exit status and reports -1.
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

}  // namespace fd
