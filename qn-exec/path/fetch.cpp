#include "qn-exec/path/fetch.h"

#include <algorithm>

namespace qn_exec::path::fetch {

std::span<const Nb> NbMap::of(ObjectId node) const {
  auto it = index_.find(node);
  if (it == index_.end()) return {};
  return {all_.data() + it->second.first, it->second.second};
}

void NbMap::finish() {
  // Group by frontier node, then order each group; stable, so equal keys keep arrival order.
  std::stable_sort(all_.begin(), all_.end(), [](const Nb& a, const Nb& b) {
    if (a.from != b.from) return a.from < b.from;
    if (a.eid != b.eid) return a.eid < b.eid;
    if (a.kind != b.kind) return a.kind < b.kind;
    return a.dir < b.dir;
  });
  index_.clear();
  for (std::size_t i = 0; i < all_.size();) {
    std::size_t j = i + 1;
    while (j < all_.size() && all_[j].from == all_[i].from) ++j;
    index_.emplace(all_[i].from, std::pair{static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j - i)});
    i = j;
  }
}

}  // namespace qn_exec::path::fetch
