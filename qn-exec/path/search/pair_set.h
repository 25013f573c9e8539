#pragma once

// Hash key of a (node, DFA state) pair.

#include <cstdint>
#include <functional>

#include "qn-core/id.h"

namespace qn_exec::path::search {

struct NodeState {
  qn_core::ObjectId node;
  std::uint32_t state;
  friend bool operator==(const NodeState&, const NodeState&) = default;
};

struct NodeStateHash {
  std::size_t operator()(const NodeState& k) const noexcept {
    std::uint64_t h = k.node.bits() * 0x9E3779B97F4A7C15ULL;
    h ^= (static_cast<std::uint64_t>(k.state) + 0x632BE59BD9B4E019ULL) * 0xBF58476D1CE4E5B9ULL;
    return static_cast<std::size_t>(h ^ (h >> 31));
  }
};

}  // namespace qn_exec::path::search
