/*
 * Keeps the operators in registration order, with at most one per kind.
 */
#include "qn-exec/native.h"

#include <algorithm>

namespace qn_exec::native {

void OperatorRegistry::add(std::shared_ptr<NativeOperator> op) {
  std::uint8_t k = op->kind();
  // Replacing an operator drops the old one of that kind and moves the kind to the end of the
  // order.
  std::erase_if(ops_, [k](const auto& o) { return o->kind() == k; });
  ops_.push_back(std::move(op));
}

std::vector<std::uint8_t> OperatorRegistry::kinds() const {
  std::vector<std::uint8_t> out;
  out.reserve(ops_.size());
  for (const auto& o : ops_) out.push_back(o->kind());
  return out;
}

std::shared_ptr<NativeOperator> OperatorRegistry::find(std::uint8_t kind) const {
  for (const auto& o : ops_) {
    if (o->kind() == kind) return o;
  }
  return nullptr;
}

}  // namespace qn_exec::native
