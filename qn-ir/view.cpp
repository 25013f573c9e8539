/*
 * Hashes a View by mixing each part into one running value in a fixed order: the selector index,
 * then any AsOf index and number, then valid_at.
 */
#include "qn-ir/view.h"

#include <functional>

namespace qn_ir::view {

namespace {
void mix(std::size_t& h, std::uint64_t v) {
  h ^= std::hash<std::uint64_t>{}(v) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
}
}  // namespace

std::size_t View::hash() const {
  std::size_t h = 0;
  mix(h, tx.index());
  if (const auto* a = std::get_if<AsOf>(&tx)) {
    mix(h, a->index());
    if (const auto* t = std::get_if<AsOfTx>(a)) mix(h, t->tx);
    else mix(h, static_cast<std::uint64_t>(std::get<AsOfInstant>(*a).ms));
  }
  // Mixing presence before the value keeps an absent valid_at apart from a valid_at of zero.
  mix(h, valid_at.has_value());
  if (valid_at) mix(h, static_cast<std::uint64_t>(*valid_at));
  return h;
}

}  // namespace qn_ir::view
