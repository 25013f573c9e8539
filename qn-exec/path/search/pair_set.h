#pragma once

// Hash key of a (node, DFA state) pair.

#include <cstdint>
#include <functional>

#include "qn-core/id.h"
#include "qn-exec/path/flat_map.h"

namespace qn_exec::path::search {

struct NodeState {
  qn_core::ObjectId node;
  std::uint32_t state;
  friend bool operator==(const NodeState&, const NodeState&) = default;
};

struct NodeStateHash {
  std::uint64_t operator()(const NodeState& k) const noexcept {
    return mix64(k.node.bits() ^ (static_cast<std::uint64_t>(k.state) * 0x9E3779B97F4A7C15ULL));
  }
};

}  // namespace qn_exec::path::search
