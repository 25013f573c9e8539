/*
 * Maps each virtual predicate kind to its IRI and its `triple` column, and converts between object
 * identifiers and raw column values. object_expr builds SQL that turns a column into an
 * identifier, and object_column_value turns a constant identifier back into the column value, so a
 * constant pattern object can be compared with the column directly.
 */
#include "qn-exec/virtual_pred.h"

#include <array>

namespace qn_exec::virtual_pred {

namespace {

struct Info {
  std::string_view iri;
  std::string_view column;
};

// Indexed by the kind's numeric value in both directions, so the entries must stay in the enum's
// order.
constexpr std::array<Info, 8> kInfo = {{
    {"urn:quarnel:sys:subject", "s"},
    {"urn:quarnel:sys:predicate", "p"},
    {"urn:quarnel:sys:object", "o"},
    {"urn:quarnel:qn:txAdded", "t_add"},
    {"urn:quarnel:qn:txRetracted", "t_ret"},
    {"urn:quarnel:qn:validFrom", "v_from"},
    {"urn:quarnel:qn:validTo", "v_to"},
    {"urn:quarnel:qn:retractKind", "ret_kind"},
}};

const Info& info(VirtualPred k) { return kInfo[static_cast<std::size_t>(k)]; }

}  // namespace

std::optional<VirtualPred> from_iri(std::string_view iri) {
  for (std::size_t i = 0; i < kInfo.size(); ++i)
    if (kInfo[i].iri == iri) return static_cast<VirtualPred>(i);
  return std::nullopt;
}

std::string_view iri(VirtualPred kind) { return info(kind).iri; }
std::string_view column(VirtualPred kind) { return info(kind).column; }

std::string object_expr(VirtualPred kind, std::string_view alias) {
  std::string col = std::string(alias) + "." + std::string(column(kind));
  switch (kind) {
    case VirtualPred::Subject:
    case VirtualPred::Predicate:
    case VirtualPred::Object:
      return col;
    case VirtualPred::TxAdded:
    case VirtualPred::TxRetracted:
      // The column is shifted left and a fixed low value is OR-ed in; a NULL column makes the
      // whole SQL expression NULL.
      return "((" + col + " << 4) | 4)";
    case VirtualPred::ValidFrom:
    case VirtualPred::ValidTo:
      // 13463: zone code 841 (offset 0) shifted left by 4, and the DATETIME tag 7.
      return "((" + col + " << 15) | 13463)";
    case VirtualPred::RetractKind:
      return "((" + col + " << 4) | 5)";
  }
  return col;
}

std::optional<std::int64_t> object_column_value(VirtualPred kind, qn_core::ObjectId object) {
  using qn_core::Tag;
  if (object.tag_bits() == 15) return std::nullopt;
  switch (kind) {
    case VirtualPred::Subject:
    case VirtualPred::Object:
      // Subject and object columns hold identifiers of any tag, so the whole value is the column
      // value.
      return object.as_i64();
    case VirtualPred::Predicate:
      if (!object.has_tag(Tag::IRI)) return std::nullopt;
      return object.as_i64();
    case VirtualPred::TxAdded:
    case VirtualPred::TxRetracted:
      if (!object.has_tag(Tag::TX)) return std::nullopt;
      // The payload undoes the shift in object_expr, giving the raw transaction column.
      return static_cast<std::int64_t>(object.payload());
    case VirtualPred::ValidFrom:
    case VirtualPred::ValidTo:
      if (!object.has_tag(Tag::DATETIME)) return std::nullopt;
      // The shift by 15 reverses object_expr's, discarding the low bits it ORs in.
      return object.as_i64() >> 15;  // any zone matches by its instant
    case VirtualPred::RetractKind:
      if (!object.has_tag(Tag::INT)) return std::nullopt;
      return object.signed_payload();
  }
  return std::nullopt;
}

}  // namespace qn_exec::virtual_pred
