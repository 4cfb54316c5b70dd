// The search for similar pictures: on generated hash sets of 100,000 and 1,000,000 pictures
// (no picture files), and through the real program on a library of 100,000 small pictures.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "hash_sets.h"
#include "measure.h"
#include "registry.h"
#include "core/threads.h"
#include "scan/pair_search.h"
#include "scan/ranking.h"
#include "scan/state.h"
#include "server/json_out.h"
#include "support/http.h"
#include "support/image_files.h"
#include "support/process.h"

namespace fdbench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Elapsed wall time since t0, in seconds, on the steady clock.
double secondsSince(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Parses numbers from the environment variable, each followed by one separator character. For
// example, "1000,50000" gives {1000, 50000}. When the variable is unset or empty, the fallback
// list is returned unchanged.
std::vector<size_t> sizesFromEnv(const char* name, std::vector<size_t> fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  std::vector<size_t> out;
  for (const char* p = v; *p;) {
    char* end = nullptr;
    out.push_back(size_t(std::strtoull(p, &end, 10)));
    p = *end ? end + 1 : end;
  }
  return out;
}

const char* verdict(bool met) { return met ? "met" : "MISSED"; }

// The all-pairs reference: every pair, the shape test before the distance, as the plain
// definition has it; pairs up to distance 20 with their distance, so that one pass serves
// every threshold. Rows are spread over the workers.
std::vector<std::pair<fd::ItemPair, int>> allPairs(const std::vector<const fd::Item*>& cand, int workers) {
  std::vector<double> ratio(cand.size());
  for (size_t i = 0; i < cand.size(); ++i) ratio[i] = double(cand[i]->W) / double(cand[i]->H);
  std::mutex mu;
  std::vector<std::pair<fd::ItemPair, int>> out;
  // Each row collects its pairs locally and appends them under the mutex in one step, so workers
  // take the lock once per row, not once per pair.
  fd::forEachIndex(cand.size(), workers, [&](size_t a) {
    std::vector<std::pair<fd::ItemPair, int>> row;
    for (size_t j = a + 1; j < cand.size(); ++j) {
      // Skips pairs whose width-to-height ratios differ by more than 8 % of a's ratio. For
      // example, 4:3 (1.333) against 3:2 (1.5) gives 0.125 and is skipped, while 4032×3024 against
      // 4000×3000 gives 0 and is compared.
      if (std::fabs(ratio[a] - ratio[j]) / ratio[a] > 0.08) continue;
      const int d = fd::hashDistance(*cand[a], *cand[j]);
      if (d <= 20) row.push_back({{cand[a]->ID, cand[j]->ID}, d});
    }
    std::lock_guard lock(mu);
    out.insert(out.end(), row.begin(), row.end());
  }, 16);
  // The rows arrive in whatever order the workers finish. Sorting gives a fixed order, which the
  // equality check against the searched pairs relies on.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

FD_BENCH_SECTION(pairs, "pairs",
                 "similar-pair search on generated hash sets (photo-like scenes, mixed shapes and one shape) at "
                 "thresholds 6, 12, 20: first search, rescan with 1 % changed, index memory; the all-pairs "
                 "reference at 100,000") {
  const int workers = fd::workerCount();
  // Never set, so no search in this section is cancelled.
  std::atomic<int32_t> noCancel{0};
  for (const size_t n : sizesFromEnv("FD_BENCH_PAIRS_SIZES", {100000, 1000000})) {
    for (const Shapes shapes : {Shapes::Mixed, Shapes::One}) {
      const auto t0 = Clock::now();
      const std::vector<HashedPicture> set = hashSet(n, HashSource::Scenes, shapes, 1, FENDRILO_BENCH_CACHE);
      const char* shapeName = shapes == Shapes::One ? "one shape (4:3)" : "mixed shapes";
      std::printf("  %zu pictures, %s, %d workers (hashes ready in %.1f s)\n", n, shapeName, workers, secondsSince(t0));
      std::vector<fd::Item> items(n);
      for (size_t i = 0; i < n; ++i) {
        fd::Item& it = items[i];
        // IDs equal the indices, so an ID names the same item in cand, in the reference and in the
        // searched pairs.
        it.ID = int64_t(i), it.W = set[i].w, it.H = set[i].h, it.h[0] = set[i].h0, it.h[1] = set[i].h1;
        it.hashOK = true;
      }
      std::vector<const fd::Item*> cand;
      for (const auto& it : items) cand.push_back(&it);
      std::vector<std::pair<fd::ItemPair, int>> reference;
      double referenceSecs = 0;
      // The reference compares every pair, which is about 5·10^9 for 100,000 pictures. It is
      // therefore only run at that size or below.
      if (n <= 100000) {
        const auto start = Clock::now();
        reference = allPairs(cand, workers);
        referenceSecs = secondsSince(start);
        std::printf("    all-pairs reference: %.2f s on %d workers, every threshold at once\n", referenceSecs, workers);
      }
      for (const int64_t t : {6, 12, 20}) {
        // As the grouping does it: search, links, and what the next scan is to know.
        fd::PairMemory memory;
        size_t indexBytes = 0, pairs = 0;
        std::vector<fd::Candidate> pictures = fd::candidatesOf(cand);  // as the grouping gathers them
        // The lambda captures pictures by reference, so reassigning pictures before the second
        // call makes that call search the changed hashes.
        const auto search = [&] {
          fd::SimilarKeys found = fd::searchSimilar(pictures, t, workers, noCancel, &memory);
          fd::linksOf(found);
          // The counts are read before found is moved into remember.
          indexBytes = found.indexBytes, pairs = found.pairs.size();
          fd::remember(std::move(found), t, memory);
        };
        auto start = Clock::now();
        search();
        const double first = secondsSince(start);
        // Copied now because the rescan overwrites indexBytes and pairs.
        const size_t firstIndex = indexBytes, firstPairs = pairs;
        // One picture in a hundred replaced by another.
        std::mt19937_64 rng{uint64_t(t)};
        std::vector<std::pair<uint64_t, uint64_t>> kept;
        // Items 0, 100, 200, … are replaced, which is 1 % of the set. For example, 1,000 of
        // 100,000 pictures get random hashes.
        for (size_t i = 0; i < n; i += 100) {
          kept.push_back({items[i].h[0], items[i].h[1]});
          items[i].h[0] = rng(), items[i].h[1] = rng();
        }
        pictures = fd::candidatesOf(cand);
        start = Clock::now();
        search();
        const double rescan = secondsSince(start);
        // Puts the kept hashes back, so the next threshold and the reference check see the
        // original set.
        for (size_t i = 0, k = 0; i < n; i += 100, ++k) items[i].h[0] = kept[k].first, items[i].h[1] = kept[k].second;

        std::printf("    threshold %2lld: first %7.3f s (%zu similar pairs of keys), rescan 1 %% changed %6.3f s = %4.1f %%"
                    " of the first, index %5.1f B a picture",
                    (long long)t, first, firstPairs, rescan, 100 * rescan / first, double(std::max(firstIndex, indexBytes)) / double(n));
        if (n >= 1000000) {
          // A time target exists only for the one-shape set: 10 s at threshold 12 and 60 s at
          // threshold 20. A value of 0 (mixed shapes, or threshold 6) suppresses the time verdict.
          const double target = shapes == Shapes::Mixed ? 0 : t == 12 ? 10 : t == 20 ? 60 : 0;
          // Two targets: the rescan must take at most a tenth of the first search, and the index
          // must use at most 200 bytes per picture.
          std::printf("\n      targets: rescan <= 10 %%: %s; index <= 200 B: %s", verdict(rescan <= 0.1 * first),
                      verdict(std::max(firstIndex, indexBytes) <= 200 * n));
          if (target > 0) std::printf("; first <= %.0f s: %s", target, verdict(first <= target));
        }
        if (n <= 100000) {
          std::vector<fd::ItemPair> want;
          for (const auto& [pair, d] : reference)
            if (d <= t) want.push_back(pair);
          // A search with no memory on the restored hashes. Its pairs must equal the reference
          // pairs at distance t or less.
          const bool same = fd::pairsOf(fd::searchSimilar(fd::candidatesOf(cand), t, workers, noCancel), fd::candidatesOf(cand)) == want;
          // The reference's time covers every threshold at once, so this factor compares one full
          // reference pass with one first search.
          std::printf("\n      %.0f x faster than the all-pairs reference; same pairs: %s", referenceSecs / first,
                      same ? "yes" : "NO");
        }
        std::printf("\n");
        std::fflush(stdout);
      }
    }
  }
}

namespace {

// 100,000 pictures of 32 × 24 noise, every tenth a near twin of the one before (a few pixels
// changed), written once into the benchmark cache.
fs::path smallNoiseLibrary(size_t n) {
  // The library is cached per size. The "complete" marker is written only after the last file, so
  // a build that stopped halfway has no marker and is removed and rebuilt.
  const fs::path root = fs::path(FENDRILO_BENCH_CACHE) / ("similar-" + std::to_string(n));
  const fs::path done = root / "complete";
  if (fs::exists(done)) return root / "library";
  fs::remove_all(root);
  fdtest::RgbImage img{32, 24, std::vector<uint8_t>(32 * 24 * 3)};
  std::mt19937 rng(17);
  for (size_t i = 0; i < n; ++i) {
    // img keeps the previous picture's pixels, so XOR-ing three random bytes makes a near twin of
    // the picture before. Picture 9 twins picture 8, picture 19 twins picture 18, and so on.
    if (i % 10 == 9) {
      for (int k = 0; k < 3; ++k) img.px[rng() % img.px.size()] ^= 0x40;
    } else {
      for (auto& v : img.px) v = uint8_t(rng());
    }
    char name[64];
    // Puts 1,000 files in each folder (d0 … d99 for 100,000 pictures). The folder is created when
    // its first file, i % 1000 == 0, is written.
    std::snprintf(name, sizeof name, "library/d%zu/IMG_%zu.jpg", i / 1000, i);
    const fs::path file = root / name;
    if (i % 1000 == 0) fs::create_directories(file.parent_path());
    fdtest::writeFile(file.string(), fdtest::makeJpeg(img, {.quality = 90}));
  }
  fdtest::writeFile(done.string(), "");
  return root / "library";
}

struct ScanWatch {
  // The time from sending the scan request to reading its reply, in ms.
  double scanReplyMs = 0;            // the reply to POST /api/scan
  // Stays −1 unless the status shows the phase being entered and later left.
  double comparing = -1;             // the phase "Benzer fotoğraflar karşılaştırılıyor", s
  double total = 0;                  // the scan, s
  // Measured between consecutive polls that showed a change in phase or done.
  double longestStill = 0;           // the longest stretch with phase and done unchanged, s
  std::string stillAt;               // the phase it was in
  double slowestStatusMs = 0;
};

// Posts one scan and then polls the status about every 0.5 ms. It stops when running turns false
// or a reply is not a JSON object, then fetches the results once. All requests go over one
// connection.
ScanWatch watchScan(int port, const fs::path& root, int level) {
  ScanWatch w;
  fdtest::Connection c(port);
  const auto ask = [&](const std::string& method, const std::string& target, const std::string& body) {
    c.send(fdtest::requestText(port, method, target, body, method == "POST", "", true));
    return c.read().body;
  };
  const std::string body = fd::Json({{"roots", {root.string()}}, {"level", level}, {"minKB", 0}}).dump();
  const auto t0 = Clock::now();
  ask("POST", "/api/scan", body);
  w.scanReplyMs = secondsSince(t0) * 1000;
  std::string lastPhase;
  int64_t lastDone = -1;
  double changedAt = 0, comparingFrom = -1;
  for (;;) {
    const auto asked = Clock::now();
    // Parsed without exceptions. A reply that does not parse fails the object test below and ends
    // the watch.
    const fd::Json s = fd::Json::parse(ask("GET", "/api/status", ""), nullptr, false);
    const double now = secondsSince(t0);
    // Each status round trip is timed, and the slowest one is kept.
    w.slowestStatusMs = std::max(w.slowestStatusMs, secondsSince(asked) * 1000);
    if (!s.is_object()) break;
    const std::string phase = s.value("phase", "");
    const int64_t done = s.value("done", int64_t(0));
    if (phase != lastPhase || done != lastDone) {
      // The stillness is the time since the last change. For example, a change seen at 1.2 s and
      // the next one seen at 3.0 s record 1.8 s spent in the earlier phase.
      if (now - changedAt > w.longestStill) w.longestStill = now - changedAt, w.stillAt = lastPhase;
      if (phase != lastPhase && phase == fd::kPhaseComparing) comparingFrom = now;
      // The comparing time runs from the poll that first showed that phase to the poll that first
      // showed another phase.
      if (phase != lastPhase && lastPhase == fd::kPhaseComparing) w.comparing = now - comparingFrom;
      lastPhase = phase, lastDone = done, changedAt = now;
    }
    // The check comes after the change bookkeeping, so the final status still counts as a change.
    if (!s.value("running", false)) break;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  w.total = secondsSince(t0);
  // The results reply is read so the request completes, but it is neither timed nor checked.
  ask("GET", "/api/results", "");
  return w;
}

}  // namespace

FD_BENCH_SECTION(similarscan, "similar-scan",
                 "100,000 small 4:3 pictures (noise, every tenth a near twin of the one before) at level 3 "
                 "through the real program: the comparing phase of a first scan and of an unchanged rescan, "
                 "the longest stretch without progress, the slowest status reply") {
  // Only the first size in the variable is used.
  const size_t n = sizesFromEnv("FD_BENCH_SIMILAR_FILES", {100000})[0];
  auto t0 = Clock::now();
  const fs::path lib = smallNoiseLibrary(n);
  std::printf("  %zu pictures under %s (ready in %.1f s)\n", n, lib.string().c_str(), secondsSince(t0));
  ScratchDir empty("similar-path");
  // FD_SIMILAR_EXE runs another build of the program, for figures before and after a change.
  const char* exe = std::getenv("FD_SIMILAR_EXE");
  // The child gets PATH set to an empty scratch directory. Without FD_SIMILAR_EXE, it is given an
  // empty command list.
  fdtest::Child app({{"PATH", empty.path()}}, exe && *exe ? std::vector<std::string>{exe} : std::vector<std::string>{});
  const int port = app.port();
  if (port <= 0) {
    std::printf("  the program did not start\n");
    return;
  }
  // The comparing verdict is met only when the phase was seen ending (the value is not −1) and
  // within the target.
  const auto report = [](const char* what, const ScanWatch& w, double target) {
    std::printf("  %-24s scan %6.2f s; comparing phase %.3f s (target <= %.1f s: %s); scan reply %.1f ms\n", what,
                w.total, w.comparing, target, verdict(w.comparing >= 0 && w.comparing <= target), w.scanReplyMs);
    std::printf("  %-24s longest without progress %.2f s (in \"%s\"); slowest status reply %.1f ms (target <= 50 ms: %s)\n",
                "", w.longestStill, w.stillAt.c_str(), w.slowestStatusMs, verdict(w.slowestStatusMs <= 50));
    std::fflush(stdout);
  };
  report("first scan", watchScan(port, lib, 3), 0.5);
  // A second scan of the same library on the same running program, after the first has finished,
  // so nothing has changed. Its target is 0.2 s instead of 0.5 s.
  report("unchanged rescan", watchScan(port, lib, 3), 0.2);
}

}  // namespace fdbench
