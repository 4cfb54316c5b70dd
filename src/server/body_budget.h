#pragma once
// Request bodies being read and parsed share one budget across all requests. A body holds
// room for what it has received, taken in steps as it arrives (never its declared or largest
// size up front), so a client that announces a large body and stalls holds next to nothing.
//
// Room is only given where every body in progress can still be finished, one after another,
// with what is left (each up to its claim: its declared length, else the largest body): so
// bodies that have come part of the way never wait on one another for ever. A body that finds
// no room stops being read until some comes free; small bodies are not held behind large ones.
#include <cstdint>
#include <functional>

namespace fd {

inline constexpr uint64_t kBodyBudget = 256ull << 20;

// The room of one body, from nothing at construction until destruction.
class BodyLease {
 public:
  // `claim`: the most the body can come to.
  explicit BodyLease(uint64_t claim);
  ~BodyLease();
  BodyLease(const BodyLease&) = delete;
  BodyLease& operator=(const BodyLease&) = delete;

  // Holds room for at least `bytes` (at most the claim), growing by doubling; never waits.
  // False when there is no room now: then `retry` is called once, from whichever thread
  // frees room, and it may ask again.
  bool cover(uint64_t bytes, std::function<void()> retry);
  // Gives back what is held above `bytes`.
  void shrinkTo(uint64_t bytes);
  uint64_t held() const { return held_; }
  uint64_t claim() const { return claim_; }

 private:
  uint64_t claim_, held_ = 0;
};

// The bytes held now, and how many bodies wait for room.
uint64_t bodyBudgetInUse();
int bodyBudgetWaiting();

}  // namespace fd
