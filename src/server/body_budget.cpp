#include "server/body_budget.h"

#include <algorithm>
#include <mutex>
#include <unordered_set>
#include <utility>
#include <vector>

namespace fd {

namespace {

// The first step of a body's room: most bodies fit in it.
constexpr uint64_t kFirstStep = 64 * 1024;

struct Budget {
  std::mutex mu;
  uint64_t inUse = 0;
  std::unordered_set<const BodyLease*> leases;
  std::vector<std::function<void()>> waiting;  // in the order they came
};
// Never destroyed: requests may still be finishing on their threads as the process ends.
Budget& budget = *new Budget;

// Whether every body can still be finished with the budget left: taken in order of what
// each still needs, each must fit in what the ones before it give back.
bool safe(const BodyLease* grower, uint64_t grownTo) {
  std::vector<std::pair<uint64_t, uint64_t>> needHeld;  // what each needs to finish, and holds
  needHeld.reserve(budget.leases.size());
  uint64_t total = 0;
  for (const BodyLease* l : budget.leases) {
    const uint64_t held = l == grower ? grownTo : l->held();
    total += held;
    needHeld.emplace_back(l->claim() - held, held);
  }
  if (total > kBodyBudget) return false;
  std::sort(needHeld.begin(), needHeld.end());
  uint64_t free = kBodyBudget - total;
  for (const auto& [need, held] : needHeld) {
    if (need > free) return false;
    free += held;
  }
  return true;
}

// Called with the lock released: each waiter asks again.
void wakeWaiting() {
  std::vector<std::function<void()>> wake;
  {
    std::lock_guard lock(budget.mu);
    wake.swap(budget.waiting);
  }
  for (auto& retry : wake) retry();
}

}  // namespace

BodyLease::BodyLease(uint64_t claim) : claim_(std::min(claim, kBodyBudget)) {
  std::lock_guard lock(budget.mu);
  budget.leases.insert(this);
}

BodyLease::~BodyLease() {
  {
    std::lock_guard lock(budget.mu);
    budget.inUse -= held_;
    budget.leases.erase(this);
  }
  // A body that goes also takes its claim out of the reckoning: room may have come free
  // even when it held none.
  wakeWaiting();
}

bool BodyLease::cover(uint64_t bytes, std::function<void()> retry) {
  bytes = std::min(bytes, claim_);
  if (bytes <= held_) return true;
  const uint64_t step = std::min(claim_, std::max({bytes, held_ * 2, kFirstStep}));
  std::lock_guard lock(budget.mu);
  // The doubled step where it fits, else just what this read needs.
  for (const uint64_t to : {step, bytes}) {
    if (!safe(this, to)) continue;
    budget.inUse += to - held_;
    held_ = to;
    return true;
  }
  budget.waiting.push_back(std::move(retry));
  return false;
}

void BodyLease::shrinkTo(uint64_t bytes) {
  {
    std::lock_guard lock(budget.mu);
    if (bytes >= held_) return;
    budget.inUse -= held_ - bytes;
    held_ = bytes;
  }
  wakeWaiting();
}

uint64_t bodyBudgetInUse() {
  std::lock_guard lock(budget.mu);
  return budget.inUse;
}

int bodyBudgetWaiting() {
  std::lock_guard lock(budget.mu);
  return int(budget.waiting.size());
}

}  // namespace fd
