/*
 * Implements the shared sorted layouts and the map-like operations of rows. Each new name goes
 * through `add`, which builds a value block one larger at the name's insertion point and moves the
 * row to its layout's memoized successor; a row without a layout starts from the thread's root
 * through `of`. Each layout memoizes its successors, so rows that add the same names in the same
 * order share one chain of layouts. `erase` builds an unshared layout. Equality compares values
 * first and names only when the layouts differ.
 */
#include "qn-cypher/exec/row.h"

#include <algorithm>
#include <cassert>

namespace qn_cypher::exec {
namespace {

// A layout remembers this many successors; a statement's rows take few shapes, so a full memo
// means names that vary from row to row, and it starts over.
constexpr std::size_t kMemoSize = 32;
// The layouts a thread keeps reachable from its root; past this the root starts over, and the
// layouts live on only in the rows that hold them.
constexpr std::size_t kThreadLayouts = 4096;

// The root is the empty layout; `made` counts every layout `with` created on this thread since the
// last reset.
struct ThreadLayouts {
  std::shared_ptr<const RowLayout> root = std::make_shared<const RowLayout>(std::vector<std::string>{});
  std::size_t made = 0;
};

ThreadLayouts& thread_layouts() {
  thread_local ThreadLayouts t;
  return t;
}

}  // namespace

std::optional<std::size_t> RowLayout::slot(std::string_view name) const {
  // Binary search needs `names_` sorted ascending: with {"a","c"}, "b" lands on index 1, where "c"
  // differs, so there is no slot.
  auto it = std::lower_bound(names_.begin(), names_.end(), name);
  if (it == names_.end() || *it != name) return std::nullopt;
  return static_cast<std::size_t>(it - names_.begin());
}

std::size_t RowLayout::insertion_point(std::string_view name) const {
  // With {"a","c"}, "b" gives 1, the slot it takes in {"a","b","c"}.
  return static_cast<std::size_t>(std::lower_bound(names_.begin(), names_.end(), name) - names_.begin());
}

std::shared_ptr<const RowLayout> RowLayout::with(std::string_view name) const {
  for (const auto& [added, layout] : next_)
    if (added == name) return layout;
  std::vector<std::string> names;
  names.reserve(names_.size() + 1);
  const std::size_t at = insertion_point(name);
  // The prefix, the name, then the suffix, so the new names stay sorted.
  names.insert(names.end(), names_.begin(), names_.begin() + static_cast<std::ptrdiff_t>(at));
  names.emplace_back(name);
  names.insert(names.end(), names_.begin() + static_cast<std::ptrdiff_t>(at), names_.end());
  auto layout = std::make_shared<const RowLayout>(std::move(names));
  ThreadLayouts& t = thread_layouts();
  // Resetting may free the old root while `this` runs on it; the caller's own pointer keeps it
  // alive. `made` restarts at 1 for the layout just made.
  if (++t.made > kThreadLayouts) {
    t = ThreadLayouts{};
    t.made = 1;
  }
  // Clearing before adding keeps the memo at no more than `kMemoSize` entries.
  if (next_.size() >= kMemoSize) next_.clear();
  next_.emplace_back(std::string(name), layout);
  return layout;
}

std::shared_ptr<const RowLayout> RowLayout::of(std::string_view name) {
  // Copied first: `with` may replace the root it is called on.
  const std::shared_ptr<const RowLayout> root = thread_layouts().root;
  return root->with(name);
}

Row::Row(std::initializer_list<std::pair<std::string, Val>> entries) {
  for (const auto& [name, v] : entries) insert_or_assign(name, v);
}

Row::Row(std::shared_ptr<const RowLayout> layout) : layout_(std::move(layout)) {
  if (layout_) vals_ = std::make_unique<Val[]>(size());
}

Row::Row(const Row& o) : layout_(o.layout_) {
  if (!layout_) return;
  // Every slot is overwritten by the copy, so it is not initialized first.
  vals_ = std::make_unique_for_overwrite<Val[]>(size());
  std::copy(o.vals_.get(), o.vals_.get() + size(), vals_.get());
}

Row& Row::operator=(const Row& o) {
  // Copies before assigning, so a copy that throws leaves this row unchanged.
  if (this != &o) *this = Row(o);
  return *this;
}

Row::iterator Row::find(std::string_view name) {
  auto at = layout_ ? layout_->slot(name) : std::nullopt;
  // An absent name gives the end iterator, index `size()`.
  return {this, at ? *at : size()};
}

Row::const_iterator Row::find(std::string_view name) const {
  auto at = layout_ ? layout_->slot(name) : std::nullopt;
  return {this, at ? *at : size()};
}

Val& Row::at(std::string_view name) {
  auto at = layout_ ? layout_->slot(name) : std::nullopt;
  assert(at);
  return vals_[*at];
}

const Val& Row::at(std::string_view name) const {
  auto at = layout_ ? layout_->slot(name) : std::nullopt;
  assert(at);
  return vals_[*at];
}

Val& Row::operator[](std::string_view name) {
  if (auto at = layout_ ? layout_->slot(name) : std::nullopt) return vals_[*at];
  return vals_[add(name, Val::null())];
}

std::pair<Row::iterator, bool> Row::emplace(std::string_view name, Val v) {
  // The name is bound already: its value stays and `v` is dropped.
  if (auto at = layout_ ? layout_->slot(name) : std::nullopt) return {{this, *at}, false};
  return {{this, add(name, std::move(v))}, true};
}

std::pair<Row::iterator, bool> Row::insert_or_assign(std::string_view name, Val v) {
  if (auto at = layout_ ? layout_->slot(name) : std::nullopt) {
    vals_[*at] = std::move(v);
    return {{this, *at}, false};
  }
  return {{this, add(name, std::move(v))}, true};
}

std::size_t Row::erase(std::string_view name) {
  auto at = layout_ ? layout_->slot(name) : std::nullopt;
  if (!at) return 0;
  // Rare (the tags of subquery joins): a layout of its own, not memoized.
  std::vector<std::string> names = layout_->names();
  names.erase(names.begin() + static_cast<std::ptrdiff_t>(*at));
  std::unique_ptr<Val[]> vals;
  if (!names.empty()) {
    vals = std::make_unique<Val[]>(names.size());
    std::move(vals_.get(), vals_.get() + *at, vals.get());
    std::move(vals_.get() + *at + 1, vals_.get() + size(), vals.get() + *at);
  }
  // Erasing the only name leaves no layout and no values, as in a default row.
  layout_ = names.empty() ? nullptr : std::make_shared<const RowLayout>(std::move(names));
  vals_ = std::move(vals);
  return 1;
}

std::size_t Row::add(std::string_view name, Val v) {
  const std::size_t n = size();
  // Without a layout, both `n` and `at` are 0 and the moves copy nothing.
  const std::size_t at = layout_ ? layout_->insertion_point(name) : 0;
  auto vals = std::make_unique<Val[]>(n + 1);
  std::move(vals_.get(), vals_.get() + at, vals.get());
  vals[at] = std::move(v);
  // With names {"a","c"}, values {1,3}, adding "b"=2 gives `at` 1 and the block {1,2,3}.
  std::move(vals_.get() + at, vals_.get() + n, vals.get() + at + 1);
  layout_ = layout_ ? layout_->with(name) : RowLayout::of(name);
  vals_ = std::move(vals);
  return at;
}

bool operator==(const Row& a, const Row& b) {
  const std::span<const Val> x = a.slots(), y = b.slots();
  if (!std::equal(x.begin(), x.end(), y.begin(), y.end())) return false;
  // The value ranges matched, so the sizes are equal; the same layout, or no names, means the
  // names match too.
  if (a.layout_ == b.layout_ || x.empty()) return true;
  return a.layout_->names() == b.layout_->names();
}

}  // namespace qn_cypher::exec
