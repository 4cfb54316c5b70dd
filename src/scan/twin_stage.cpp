/*
 * Files whose size no other file shares are handed on at once. The rest go in batches of whole
 * sizes through memory recall, the prune and the twin search, and each file is handed on when its
 * set is settled.
 */
#include "scan/twin_stage.h"

#include "scan/prune.h"
#include "scan/state.h"

namespace fd {

void settleTwins(const std::vector<ItemRef>& items, const FingerprintMemory& memory,
                 std::vector<const Fingerprints*>& recalled, std::vector<std::optional<EdgeDigests>>& read,
                 Twins& twins, const SettledFiles& settled, size_t batch) {
  const std::vector<std::vector<size_t>> sizes = sharedSizes(items);
  std::vector<char> shared(items.size(), 0);
  for (const auto& ids : sizes)
    for (size_t id : ids) shared[id] = 1;
  std::vector<size_t> alone;
  for (size_t id = 0; id < items.size(); ++id)
    if (!shared[id]) alone.push_back(id);
  // These cannot have a twin. They go out with recall true because the memory was not consulted
  // for them.
  settled(alone, true);

  for (size_t next = 0; next < sizes.size() && cancelFlag.load() == 0;) {
    std::vector<size_t> files;
    // A batch ends only after a whole size, so it can hold more than batch files.
    for (; next < sizes.size() && files.size() < batch; ++next)
      files.insert(files.end(), sizes[next].begin(), sizes[next].end());
    memory.recallEach(items, files, recalled);
    const std::vector<std::vector<size_t>> sets = prune(items, files, memory, recalled, read);
    // Each batch clears the flags of its own files before marking them, so the flags left from the
    // size pass do not matter.
    std::vector<char>& inSet = shared;  // reused: the files of this batch that may have a twin
    for (size_t id : files) inSet[id] = 0;
    for (const auto& set : sets)
      for (size_t id : set) inSet[id] = 1;
    std::erase_if(files, [&](size_t id) { return inSet[id]; });
    settled(files, false);  // no twin: settled by the prune
    findTwins(items, recalled, sets, twins, [&](const std::vector<size_t>& set) { settled(set, false); });
  }
}

}  // namespace fd
