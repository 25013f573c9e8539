#pragma once

// A heap-allocated child that behaves as a value: copies are deep, comparison compares the
// pointees. The syntax trees and the IR are recursive (an operator holds expressions that hold
// operators), so children live behind a Box while every node still copies and compares whole.
//
// A Box holds a value, except when default-built (for a node filled in field by field) or
// moved from; only assignment, copying and destruction are valid then, and a copy is empty too.

#include <type_traits>
#include <utility>

namespace qn_core {

template <class T>
class Box {
 public:
  Box() = default;
  Box(const T& value) : p_(new T(value)) {}             // NOLINT: implicit, as a value
  Box(T&& value) : p_(new T(std::move(value))) {}       // NOLINT: implicit, as a value
  // From anything that converts to T, so that a leaf node can stand where a child is expected.
  template <class U>
    requires(!std::is_same_v<std::remove_cvref_t<U>, T> && !std::is_same_v<std::remove_cvref_t<U>, Box> &&
             std::is_convertible_v<U &&, T>)
  Box(U&& value) : p_(new T(std::forward<U>(value))) {}  // NOLINT: implicit
  Box(const Box& o) : p_(o.p_ ? new T(*o.p_) : nullptr) {}
  Box(Box&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Box& operator=(const Box& o) {
    if (this != &o) reset(o.p_ ? new T(*o.p_) : nullptr);
    return *this;
  }
  Box& operator=(Box&& o) noexcept {
    if (this != &o) reset(std::exchange(o.p_, nullptr));
    return *this;
  }
  ~Box() { delete p_; }

  T& operator*() { return *p_; }
  const T& operator*() const { return *p_; }
  T* operator->() { return p_; }
  const T* operator->() const { return p_; }
  T& get() { return *p_; }
  const T& get() const { return *p_; }

  friend bool operator==(const Box& a, const Box& b) { return *a.p_ == *b.p_; }

 private:
  void reset(T* p) noexcept {
    delete p_;
    p_ = p;
  }

  // Owned. A raw pointer, not a unique_ptr: since C++23 the members of unique_ptr are
  // constexpr, and clang instantiates them, deleter included, wherever a constexpr member of an
  // enclosing optional or variant is named, often before T is complete. The members written
  // here are not constexpr, so they are instantiated only where they are used.
  T* p_ = nullptr;
};

}  // namespace qn_core
