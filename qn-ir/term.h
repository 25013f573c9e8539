#pragma once

// A term position of a pattern: a variable, a constant written into the query, a term known
// by its identifier, or a named parameter that binding replaces by a constant.

#include <string>
#include <string_view>
#include <variant>

#include "qn-core/id.h"
#include "qn-core/value.h"
#include "qn-ir/var.h"

namespace qn_ir::term {

struct Param {
  std::string name;
  friend bool operator==(const Param&, const Param&) = default;
};

class TermOrVar {
 public:
  // The variant order is part of the interface: Var, Const, Id, Param.
  using Variant = std::variant<Var, qn_core::Value, qn_core::ObjectId, Param>;

  TermOrVar(Var v) : v_(std::move(v)) {}                   // NOLINT: implicit
  TermOrVar(qn_core::Value v) : v_(std::move(v)) {}        // NOLINT: implicit
  TermOrVar(qn_core::ObjectId id) : v_(id) {}              // NOLINT: implicit
  TermOrVar(Param p) : v_(std::move(p)) {}                 // NOLINT: implicit

  // TermOrVar::Var of Var(name).
  static TermOrVar var(std::string_view name) { return TermOrVar(Var(name)); }
  static TermOrVar constant(qn_core::Value v) { return TermOrVar(std::move(v)); }
  static TermOrVar id(qn_core::ObjectId id) { return TermOrVar(id); }
  static TermOrVar param(std::string_view name) { return TermOrVar(Param{std::string(name)}); }

  bool is_var() const { return v_.index() == 0; }
  bool is_const() const { return v_.index() == 1; }
  bool is_id() const { return v_.index() == 2; }
  bool is_param() const { return v_.index() == 3; }
  const Var* as_var() const { return std::get_if<0>(&v_); }
  const qn_core::Value* as_const() const { return std::get_if<1>(&v_); }
  const qn_core::ObjectId* as_id() const { return std::get_if<2>(&v_); }
  const Param* as_param() const { return std::get_if<3>(&v_); }
  const Variant& variant() const { return v_; }

  // Var(?x), Const(Int(5)), Id(IRI:12), Param("n"): the form messages use.
  std::string debug() const;

  friend bool operator==(const TermOrVar&, const TermOrVar&) = default;

 private:
  Variant v_;
};

}  // namespace qn_ir::term

namespace qn_ir {
using term::TermOrVar;
}  // namespace qn_ir
