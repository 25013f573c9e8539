#pragma once

#include <cstdint>

namespace qn_cypher::span {

// A byte range [start, end) of the whole statement text. Every stage of the front end keeps
// offsets unchanged (blanking instead of cutting), so a span never needs rebasing.
struct Span {
  std::uint64_t start = 0;
  std::uint64_t end = 0;

  friend bool operator==(const Span&, const Span&) = default;
};

}  // namespace qn_cypher::span
