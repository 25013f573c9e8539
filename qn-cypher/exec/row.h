#pragma once

// One row of the clause loop: variable names to values, in ascending byte order of the names.
//
// A row is a pointer to a shared, immutable layout (the sorted names) and one block of values,
// one per name in that order. The rows of a query part bind the same names, so they share a
// handful of layouts and each costs its values and three words, not a tree node and a name per
// variable. Adding a
// name moves the row to the layout with that name added; each layout remembers the layouts it
// led to, so rows built the same way end on the same layout without allocating one each.
//
// The interface is that of an ordered map (find, at, operator[], emplace, insert_or_assign,
// erase, iteration in name order). An iterator hands out a pair of references to the name and
// the value it stands on; the pair lives in the iterator, so keep the iterator while using it.
// A row is used by one thread at a time, like the statement that holds it.

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "qn-cypher/value.h"

namespace qn_cypher::exec {

using value::Val;

// The sorted names of rows. Immutable apart from its memo of the layouts it led to, which only
// the thread using its rows touches.
class RowLayout {
 public:
  explicit RowLayout(std::vector<std::string> names) : names_(std::move(names)) {}

  const std::vector<std::string>& names() const { return names_; }
  // The position of `name`; none when the layout lacks it.
  std::optional<std::size_t> slot(std::string_view name) const;
  // The position at which `name` goes in, when the layout lacks it.
  std::size_t insertion_point(std::string_view name) const;
  // The layout with `name` added. Requires: the layout lacks `name`.
  std::shared_ptr<const RowLayout> with(std::string_view name) const;
  // The layout of one name, shared by the thread's rows.
  static std::shared_ptr<const RowLayout> of(std::string_view name);

 private:
  std::vector<std::string> names_;
  // (added name, resulting layout); bounded, see `with`.
  mutable std::vector<std::pair<std::string, std::shared_ptr<const RowLayout>>> next_;
};

class Row {
  template <bool Const>
  class Iter {
    using RowT = std::conditional_t<Const, const Row, Row>;
    using ValT = std::conditional_t<Const, const Val, Val>;

   public:
    using Entry = std::pair<const std::string&, ValT&>;

    Iter() = default;
    Iter(RowT* row, std::size_t i) : row_(row), i_(i) {}
    Iter(const Iter& o) : row_(o.row_), i_(o.i_) {}
    // A mutable iterator converts to a constant one.
    template <bool C = Const, class = std::enable_if_t<C>>
    Iter(const Iter<false>& o) : row_(o.row_), i_(o.i_) {}  // NOLINT: implicit, as for maps
    Iter& operator=(const Iter& o) {
      row_ = o.row_;
      i_ = o.i_;
      cur_.reset();
      return *this;
    }

    Entry& operator*() const {
      cur_.emplace(row_->layout_->names()[i_], row_->vals_[i_]);
      return *cur_;
    }
    Entry* operator->() const { return &**this; }
    Iter& operator++() {
      ++i_;
      cur_.reset();
      return *this;
    }
    template <bool C>
    bool operator==(const Iter<C>& o) const {
      return i_ == o.i_;
    }

   private:
    template <bool>
    friend class Iter;
    RowT* row_ = nullptr;
    std::size_t i_ = 0;
    mutable std::optional<Entry> cur_;
  };

 public:
  using iterator = Iter<false>;
  using const_iterator = Iter<true>;

  Row() = default;
  Row(std::initializer_list<std::pair<std::string, Val>> entries);
  // A row of `layout` whose values are all null.
  explicit Row(std::shared_ptr<const RowLayout> layout);
  Row(const Row& o);
  Row(Row&&) noexcept = default;
  Row& operator=(const Row& o);
  Row& operator=(Row&&) noexcept = default;

  bool empty() const { return size() == 0; }
  std::size_t size() const { return layout_ ? layout_->names().size() : 0; }
  // The shared layout; nullptr for a row without names.
  const std::shared_ptr<const RowLayout>& layout() const { return layout_; }
  // The values in name order, a slot for each name of the layout.
  std::span<Val> slots() { return {vals_.get(), size()}; }
  std::span<const Val> slots() const { return {vals_.get(), size()}; }

  iterator begin() { return {this, 0}; }
  iterator end() { return {this, size()}; }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }

  iterator find(std::string_view name);
  const_iterator find(std::string_view name) const;
  bool contains(std::string_view name) const { return layout_ && layout_->slot(name).has_value(); }
  // The value of `name`. Requires: the row binds `name`.
  Val& at(std::string_view name);
  const Val& at(std::string_view name) const;
  // The value of `name`, bound to null first when the row lacks it.
  Val& operator[](std::string_view name);
  // Binds `name` unless the row binds it already; true when it did.
  std::pair<iterator, bool> emplace(std::string_view name, Val v);
  // Binds `name` to `v`, replacing its value; true when the name is new.
  std::pair<iterator, bool> insert_or_assign(std::string_view name, Val v);
  // Unbinds `name`; the number of names removed (0 or 1).
  std::size_t erase(std::string_view name);

  friend bool operator==(const Row& a, const Row& b);

 private:
  // Adds `name` at its place with value `v`; returns the slot. Requires: the row lacks it.
  std::size_t add(std::string_view name, Val v);

  // Without a layout, no values; with one, a value for each of its names.
  std::shared_ptr<const RowLayout> layout_;
  std::unique_ptr<Val[]> vals_;
};

}  // namespace qn_cypher::exec
