#pragma once

// Open-addressing hash map for the searches' hot membership tests: one flat array of slots,
// linear probing, no per-entry allocation and no erase. Iteration order is never offered,
// so nothing can come to depend on it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "qn-core/id.h"

namespace qn_exec::path {

// Spreads identifier bits over the whole word: node identifiers differ mostly in their high
// payload bits and share their low tag bits.
inline std::uint64_t mix64(std::uint64_t x) {
  x ^= x >> 33;
  x *= 0xFF51AFD7ED558CCDULL;
  x ^= x >> 33;
  x *= 0xC4CEB9FE1A85EC53ULL;
  x ^= x >> 33;
  return x;
}

struct IdHash {
  std::uint64_t operator()(qn_core::ObjectId id) const noexcept { return mix64(id.bits()); }
};

template <class K, class V, class H>
class FlatMap {
 public:
  // The value of `k`, inserting `v` when `k` is absent; the flag tells whether it was inserted.
  // The pointer is valid until the next insertion.
  std::pair<V*, bool> try_emplace(const K& k, V v) {
    if ((size_ + 1) * 4 > slots_.size() * 3) grow();
    std::size_t i = static_cast<std::size_t>(H{}(k)) & mask_;
    while (used_[i]) {
      if (slots_[i].first == k) return {&slots_[i].second, false};
      i = (i + 1) & mask_;
    }
    used_[i] = 1;
    slots_[i] = {k, std::move(v)};
    ++size_;
    return {&slots_[i].second, true};
  }

  const V* find(const K& k) const {
    if (size_ == 0) return nullptr;
    std::size_t i = static_cast<std::size_t>(H{}(k)) & mask_;
    while (used_[i]) {
      if (slots_[i].first == k) return &slots_[i].second;
      i = (i + 1) & mask_;
    }
    return nullptr;
  }
  V* find(const K& k) { return const_cast<V*>(std::as_const(*this).find(k)); }
  bool contains(const K& k) const { return find(k) != nullptr; }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Empties the map and keeps its room.
  void clear() {
    if (size_ == 0) return;
    std::fill(used_.begin(), used_.end(), 0);
    size_ = 0;
  }

 private:
  void grow() {
    std::size_t cap = slots_.empty() ? 16 : slots_.size() * 2;
    std::vector<std::pair<K, V>> old = std::exchange(slots_, std::vector<std::pair<K, V>>(cap));
    std::vector<std::uint8_t> old_used = std::exchange(used_, std::vector<std::uint8_t>(cap, 0));
    mask_ = cap - 1;
    for (std::size_t j = 0; j < old.size(); ++j) {
      if (!old_used[j]) continue;
      std::size_t i = static_cast<std::size_t>(H{}(old[j].first)) & mask_;
      while (used_[i]) i = (i + 1) & mask_;
      used_[i] = 1;
      slots_[i] = std::move(old[j]);
    }
  }

  std::vector<std::pair<K, V>> slots_;
  std::vector<std::uint8_t> used_;
  std::size_t size_ = 0;
  std::size_t mask_ = 0;
};

// A set as a map to nothing.
template <class K, class H>
class FlatSet {
 public:
  bool insert(const K& k) { return map_.try_emplace(k, Empty{}).second; }
  bool contains(const K& k) const { return map_.contains(k); }
  std::size_t size() const { return map_.size(); }
  void clear() { map_.clear(); }

 private:
  struct Empty {};
  FlatMap<K, Empty, H> map_;
};

}  // namespace qn_exec::path
