#include <gio/gio.h>

#include <string>

#include "platform/desktop.h"
#include "platform/files.h"

namespace fd {

// GIO follows the freedesktop.org Trash specification: the home Trash, or the trash folder
// of the file's own volume. A file is never deleted: when no trash can take it, the move fails.
std::optional<std::string> recycle(const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  GError* err = nullptr;
  const bool moved = g_file_trash(file, nullptr, &err);
  g_object_unref(file);
  if (!moved) {
    std::string why;
    if (err && err->domain == G_IO_ERROR && err->code == G_IO_ERROR_CANCELLED) {
      why = "işlem iptal edildi";
    } else {
      const unsigned code = err ? unsigned(err->code) : 0u;
      why = "Geri Dönüşüm Kutusuna taşınamadı (kod " + std::to_string(code) + ")";
    }
    if (err) g_error_free(err);
    return why;
  }
  if (statPath(path)) return std::string("dosya hâlâ yerinde (kullanımda olabilir)");
  return std::nullopt;
}

}  // namespace fd
