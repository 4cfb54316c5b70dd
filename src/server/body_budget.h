#pragma once
// Request bodies being read and parsed share one budget across all requests. A request
// that would go past it waits, its body not yet read, until there is room; requests are let
// in the order they came, so a large one is not passed over for ever by small ones.
#include <cstdint>

namespace fd {

inline constexpr uint64_t kBodyBudget = 256ull << 20;

// Holds part of the budget from construction (which may wait) to destruction.
class BodyLease {
 public:
  explicit BodyLease(uint64_t bytes);
  ~BodyLease();
  BodyLease(const BodyLease&) = delete;
  BodyLease& operator=(const BodyLease&) = delete;

 private:
  uint64_t bytes_;
};

// The bytes held now, and how many requests wait for room.
uint64_t bodyBudgetInUse();
int bodyBudgetWaiting();

}  // namespace fd
