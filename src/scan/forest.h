#pragma once
// Union-find with path halving and no rank rule: the entry of the first root becomes the
// second root.
#include <cstddef>
#include <vector>

namespace fd {

template <class Index>
struct Forest {
  std::vector<Index> parent;

  explicit Forest(size_t n) : parent(n) {
    for (size_t i = 0; i < n; ++i) parent[i] = Index(i);
  }
  Index find(Index x) {
    while (parent[size_t(x)] != x) {
      parent[size_t(x)] = parent[size_t(parent[size_t(x)])];
      x = parent[size_t(x)];
    }
    return x;
  }
  void unite(Index a, Index b) {
    const Index ra = find(a), rb = find(b);
    if (ra != rb) parent[size_t(ra)] = rb;
  }
};

}  // namespace fd
