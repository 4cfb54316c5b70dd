/*
 * Creates a unique folder through mkdtemp, which fills in the X's; if that fails, the path stays
 * empty and the destructor removes nothing.
 */
#include "measure.h"

#include <stdlib.h>

namespace fdbench {

ScratchDir::ScratchDir(const std::string& tag) {
  std::string tmpl = (std::filesystem::temp_directory_path() / ("fendrilo-bench-" + tag + "-XXXXXX")).string();
  if (mkdtemp(tmpl.data())) path_ = tmpl;
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

}  // namespace fdbench
