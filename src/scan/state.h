#pragma once
// The process-wide scan state shared by the scan job and the HTTP endpoints.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "scan/choices.h"
#include "scan/records.h"

namespace fd {

// Held by a deletion or an undo from start to end, and by the start of a scan, so that one
// of them runs at a time; the files move while stateMu is free. Taken before stateMu.
extern std::mutex moveMu;

// Guarded by stateMu.
extern std::mutex stateMu;
extern bool scanRunning;
extern std::string scanPhase;
extern int64_t scanTotal;
extern std::vector<ItemRef> allItems;    // empty = absent
extern std::vector<GroupRef> allGroups;  // empty = absent
// The roots the last scan walked, as expanded (every drive of "ALL"): a file goes back
// through links only as the walk followed them, that is in its root's own path.
extern std::vector<std::string> scanRoots;
// Moves on with every change of allItems or allGroups (or of a group in them): what is made
// from the results, such as the results reply, is made again once it has moved.
extern uint64_t resultsVersion;
// What the scan that published the results was asked to do beyond the defined rules: the
// pictures are shown as that scan saw them.
extern ScanChoices resultsChoices;

// Every writer of allItems or allGroups calls this, under stateMu, once it has changed them.
void resultsChanged();

// Names the results of each scan that publishes (deletions keep it), so that a page can say
// which results it showed; a new number every time, never one an earlier run of the program
// could have given.
extern int64_t resultsPublication;
// How many scans have started (each empties the results, even one that is then cancelled).
extern uint64_t scansStarted;
int64_t nextPublication();  // under stateMu

// Atomic; scanDone is reset only under stateMu while no worker runs.
extern std::atomic<int64_t> scanDone;
extern std::atomic<int32_t> cancelFlag;

// Phase texts; the page recognises them by their exact bytes.
inline constexpr const char* kPhaseStarting = "Başlıyor…";
inline constexpr const char* kPhaseAnalysing = "Fotoğraflar inceleniyor";
inline constexpr const char* kPhaseComparing = "Benzer fotoğraflar karşılaştırılıyor";
inline constexpr const char* kPhaseDone = "Tamamlandı";
inline constexpr const char* kPhaseCancelled = "İptal edildi";
std::string searchingPhase(int64_t found);  // "Fotoğraflar aranıyor… N bulundu"

void setPhase(std::string_view text);

// The files whose pictures are decoded (dimensions, perceptual hash, thumbnails): JPEG, PNG
// and GIF, and with `allFormats` also WebP, TIFF, BMP, HEIC, HEIF and AVIF.
bool isDecodableExt(std::string_view ext, bool allFormats = false);

// Number of logical processors, counted once, at least 1.
int workerCount();

}  // namespace fd
