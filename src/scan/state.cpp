#include "scan/state.h"

#include <random>
#include <thread>

namespace fd {

std::mutex moveMu;
std::mutex stateMu;
bool scanRunning = false;
std::string scanPhase;
int64_t scanTotal = 0;
std::vector<ItemRef> allItems;
std::vector<GroupRef> allGroups;
std::vector<std::string> scanRoots;
uint64_t resultsVersion = 0;
ScanChoices resultsChoices;
int64_t resultsPublication = 0;
uint64_t scansStarted = 0;
std::atomic<int64_t> scanDone{0};
std::atomic<int32_t> cancelFlag{0};

int64_t nextPublication() {
  // Starts anywhere below 2^48, so a page left open from an earlier run names no results of
  // this one; it stays exact as a number in the page's script.
  static int64_t last = [] {
    std::random_device seed;
    return int64_t((uint64_t(seed()) << 16 ^ seed()) & ((uint64_t(1) << 48) - 1));
  }();
  return ++last;
}

std::string searchingPhase(int64_t found) {
  return "Fotoğraflar aranıyor… " + std::to_string(found) + " bulundu";
}

void resultsChanged() { ++resultsVersion; }

void setPhase(std::string_view text) {
  std::lock_guard lock(stateMu);
  scanPhase = text;
}

bool isDecodableExt(std::string_view ext, bool allFormats) {
  if (ext == ".jpg" || ext == ".jpeg" || ext == ".png" || ext == ".gif") return true;
  return allFormats && (ext == ".webp" || ext == ".tif" || ext == ".tiff" || ext == ".bmp" || ext == ".heic" ||
                        ext == ".heif" || ext == ".avif");
}

int workerCount() {
  static const int n = [] {
    unsigned c = std::thread::hardware_concurrency();
    return c == 0 ? 1 : int(c);
  }();
  return n;
}

}  // namespace fd
