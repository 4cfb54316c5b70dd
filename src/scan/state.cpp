#include "scan/state.h"

#include <thread>

namespace fd {

std::mutex stateMu;
bool scanRunning = false;
std::string scanPhase;
int64_t scanTotal = 0;
std::vector<ItemRef> allItems;
std::vector<GroupRef> allGroups;
uint64_t resultsVersion = 0;
std::atomic<int64_t> scanDone{0};
std::atomic<int32_t> cancelFlag{0};

std::string searchingPhase(int64_t found) {
  return "Fotoğraflar aranıyor… " + std::to_string(found) + " bulundu";
}

void resultsChanged() { ++resultsVersion; }

void setPhase(std::string_view text) {
  std::lock_guard lock(stateMu);
  scanPhase = text;
}

bool isDecodableExt(std::string_view ext) {
  return ext == ".jpg" || ext == ".jpeg" || ext == ".png" || ext == ".gif";
}

int workerCount() {
  static const int n = [] {
    unsigned c = std::thread::hardware_concurrency();
    return c == 0 ? 1 : int(c);
  }();
  return n;
}

}  // namespace fd
