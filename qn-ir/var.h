#pragma once

// Variables of the intermediate representation. A variable is its name: shared, immutable
// text, so copying a variable never copies the name. Names carry no sigil; every message
// writes a variable as "?" followed by its name.

#include <compare>
#include <memory>
#include <string>
#include <string_view>

namespace qn_ir::var {

class Var {
 public:
  // Drops one leading "?" or "$" (one character only): "?x", "$x" and "x" are one variable,
  // "?" alone is the variable with the empty name and "??x" the variable named "?x".
  explicit Var(std::string_view name);
  static Var make(std::string_view name) { return Var(name); }

  std::string_view name() const { return *name_; }
  // "?" followed by the name.
  std::string display() const;

  friend bool operator==(const Var& a, const Var& b) { return a.name() == b.name(); }
  friend std::strong_ordering operator<=>(const Var& a, const Var& b) {
    return a.name().compare(b.name()) <=> 0;
  }

 private:
  std::shared_ptr<const std::string> name_;
};

}  // namespace qn_ir::var

namespace qn_ir {
using var::Var;
}  // namespace qn_ir

template <>
struct std::hash<qn_ir::var::Var> {
  std::size_t operator()(const qn_ir::var::Var& v) const noexcept {
    return std::hash<std::string_view>{}(v.name());
  }
};
