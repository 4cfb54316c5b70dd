#include "server/body_budget.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace fd {

namespace {
std::mutex mu;
std::condition_variable changed;
uint64_t inUse = 0;
uint64_t nextTicket = 0, serving = 0;  // first come, first served
}  // namespace

BodyLease::BodyLease(uint64_t bytes) : bytes_(std::min(bytes, kBodyBudget)) {
  std::unique_lock lock(mu);
  const uint64_t ticket = nextTicket++;
  changed.wait(lock, [&] { return ticket == serving && inUse + bytes_ <= kBodyBudget; });
  inUse += bytes_;
  ++serving;
  lock.unlock();
  changed.notify_all();  // the next in line may fit too
}

BodyLease::~BodyLease() {
  {
    std::lock_guard lock(mu);
    inUse -= bytes_;
  }
  changed.notify_all();
}

uint64_t bodyBudgetInUse() {
  std::lock_guard lock(mu);
  return inUse;
}

int bodyBudgetWaiting() {
  std::lock_guard lock(mu);
  return int(nextTicket - serving);
}

}  // namespace fd
