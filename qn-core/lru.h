#pragma once

// A bounded map that forgets its least recently used entry. Used for caches that sit in front
// of SQL (decoded terms, compiled path automata): a hit is far cheaper than a round trip, and
// the bound keeps a long-running process from growing without limit.

#include <cstddef>
#include <list>
#include <unordered_map>
#include <utility>

namespace qn_core {

// Not thread-safe: owners that share one between threads guard it with their own mutex.
// `get` counts as a use; `put` inserts or replaces and counts as a use too.
template <class K, class V, class Hash = std::hash<K>, class Eq = std::equal_to<K>>
class Lru {
 public:
  // A capacity of 0 is raised to 1, so a cache always remembers the last entry put.
  explicit Lru(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

  Lru(const Lru&) = delete;
  Lru& operator=(const Lru&) = delete;

  // The entry for `key`, now the most recently used; null when absent. The pointer stays
  // valid until the next `put` or `clear`.
  V* get(const K& key) {
    auto it = index_.find(key);
    if (it == index_.end()) return nullptr;
    order_.splice(order_.begin(), order_, it->second);
    return &it->second->second;
  }

  // Stores `value` under `key` as the most recently used entry, evicting the least recently
  // used one when a new key would exceed the capacity.
  void put(K key, V value) {
    if (auto it = index_.find(key); it != index_.end()) {
      it->second->second = std::move(value);
      order_.splice(order_.begin(), order_, it->second);
      return;
    }
    if (index_.size() >= capacity_) {
      index_.erase(order_.back().first);
      order_.pop_back();
    }
    order_.emplace_front(std::move(key), std::move(value));
    index_.emplace(order_.front().first, order_.begin());
  }

  void clear() {
    index_.clear();
    order_.clear();
  }

  std::size_t size() const { return index_.size(); }
  std::size_t capacity() const { return capacity_; }

 private:
  using Order = std::list<std::pair<K, V>>;
  std::size_t capacity_;
  Order order_;  // most recently used first
  std::unordered_map<K, typename Order::iterator, Hash, Eq> index_;
};

}  // namespace qn_core
