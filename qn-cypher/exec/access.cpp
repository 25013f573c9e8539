// Property access, indexing, slicing and map projection.

#include "qn-cypher/exec/access.h"

#include <algorithm>

#include "qn-cypher/exec/mod.h"
#include "qn-cypher/exec/ops.h"

namespace qn_cypher::exec {
namespace {

using Kind = Val::Kind;

constexpr std::int64_t kMsPerDay = 86400000;

// Division rounding toward negative infinity, which C++ `/` does not do. floor_div(-1, 86400000)
// is -1, so one millisecond before the epoch falls on the previous day, where truncation would
// give 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// Proleptic Gregorian calendar; days since 1970-01-01. Callers keep |days| below 2^40, far
// inside the range where the arithmetic cannot overflow.
Civil civil_from_days(std::int64_t z) {
  // Splits the days into 400-year eras, then a year of the era and a day of the year counted from
  // March. mp is a month index with March as 0; mp 10 and 11 are January and February, which
  // belong to the next calendar year, hence the +1 on the year. For example, z 0 traces to era 4,
  // doy 306, mp 10 and 1970-01-01.
  z += 719468;
  const std::int64_t era = floor_div(z, 146097);
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const unsigned d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const unsigned m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

// Formats minutes from UTC as ±HH:MM, with zero written as Z; -330 gives "-05:30".
std::string offset_text(std::int16_t minutes) {
  if (minutes == 0) return "Z";
  const int m = std::abs(static_cast<int>(minutes));
  std::string out = minutes < 0 ? "-" : "+";
  out += static_cast<char>('0' + m / 60 / 10);
  out += static_cast<char>('0' + m / 60 % 10);
  out += ':';
  out += static_cast<char>('0' + m % 60 / 10);
  out += static_cast<char>('0' + m % 60 % 10);
  return out;
}

// The position of a slice bound; none for a Null bound.
Result<std::optional<std::int64_t>> bound_pos(const std::optional<Val>& b, std::int64_t absent, std::int64_t len) {
  // An absent bound takes `absent`. A negative bound counts from the end and is clamped to 0, and
  // a positive one is clamped to len. With len 5, -2 gives 3, -9 gives 0 and 7 gives 5.
  if (!b) return absent;
  // A Null bound yields an empty optional, which `slice` turns into a Null result.
  if (b->is_null()) return std::optional<std::int64_t>();
  if (b->kind() != Kind::Int) return std::unexpected(type_err("slice bound", *b));
  const std::int64_t i = b->as_int();
  if (i < 0) return std::max<std::int64_t>(i < -len ? 0 : len + i, 0);
  return std::min(i, len);
}

}  // namespace

Val temporal_component(const Val& v, std::string_view key) {
  // Kept well inside the range of the calendar arithmetic: about 30 million years.
  constexpr std::int64_t kMaxDays = std::int64_t{1} << 40;
  // Every kind becomes milliseconds of local wall-clock time, which are then split into a day and
  // a time of day.
  std::int64_t local_ms = 0;
  switch (v.kind()) {
    case Kind::Date:
      // Dates further than 2^40 days from the epoch give Null instead of being multiplied into
      // milliseconds.
      if (v.as_date() > kMaxDays || v.as_date() < -kMaxDays) return Val::null();
      local_ms = v.as_date() * kMsPerDay;
      break;
    case Kind::LocalDateTime: local_ms = v.as_local_datetime(); break;
    case Kind::DateTime:
      // A DateTime's local time is its instant plus its offset in minutes times 60000; a sum that
      // overflows gives Null.
      if (__builtin_add_overflow(v.as_datetime().ms, std::int64_t{v.as_datetime().offset} * 60000, &local_ms))
        return Val::null();
      break;
    default: return Val::null();
  }
  // floor_div keeps ms_of_day in [0, kMsPerDay) before the epoch. A local_ms of -1 gives day -1
  // and ms_of_day 86399999, which reads as 1969-12-31 23:59:59.999.
  const std::int64_t days = floor_div(local_ms, kMsPerDay);
  const std::int64_t ms_of_day = local_ms - days * kMsPerDay;
  const Civil c = civil_from_days(days);
  const bool is_date = v.kind() == Kind::Date;
  if (key == "year") return Val::integer(c.year);
  if (key == "month") return Val::integer(c.month);
  if (key == "day") return Val::integer(c.day);
  if (key == "hour") return Val::integer(ms_of_day / 3600000);
  if (key == "minute") return Val::integer(ms_of_day / 60000 % 60);
  if (key == "second") return Val::integer(ms_of_day / 1000 % 60);
  if (key == "millisecond") return Val::integer(ms_of_day % 1000);
  // Only a DateTime answers the keys below. A Date still answers hour through millisecond, with
  // zeros, because those keys were matched first.
  if (is_date || v.kind() == Kind::LocalDateTime) return Val::null();
  if (key == "epochMillis") return Val::integer(v.as_datetime().ms);
  // Floored, so -1 ms gives -1 seconds, not 0.
  if (key == "epochSeconds") return Val::integer(floor_div(v.as_datetime().ms, 1000));
  if (key == "offset" || key == "timezone") return Val::str(offset_text(v.as_datetime().offset));
  return Val::null();
}

Result<Val> slice(const Val& v, const std::optional<Val>& from, const std::optional<Val>& to) {
  if (v.is_null()) return Val::null();
  if (v.kind() != Kind::List) return std::unexpected(type_err("slicing", v));
  const auto& items = v.as_list();
  const auto len = static_cast<std::int64_t>(items.size());
  auto lo = bound_pos(from, 0, len);
  if (!lo) return std::unexpected(std::move(lo).error());
  auto hi = bound_pos(to, len, len);
  if (!hi) return std::unexpected(std::move(hi).error());
  // A Null bound makes the whole slice Null, but only after both bounds have passed their type
  // check.
  if (!*lo || !*hi) return Val::null();
  // Equal or crossed bounds give an empty list: [1,2,3][2..1] is []. Otherwise [1,2,3,4][1..-1]
  // takes positions 1 to 3 and gives [2,3].
  if (**lo >= **hi) return Val::list({});
  return Val::list(value::ValList(items.begin() + **lo, items.begin() + **hi));
}

Result<Val> Exec::prop_access(const Val& v, const ast::Name& key) {
  switch (v.kind()) {
    case Kind::Null: return Val::null();
    case Kind::Date: case Kind::DateTime: case Kind::LocalDateTime: return temporal_component(v, key.text);
    case Kind::Map: {
      auto it = v.as_map().find(key.text);
      return it == v.as_map().end() ? Val::null() : it->second;
    }
    case Kind::Node: case Kind::Rel: {
      // Reading a property of an entity deleted earlier in this query is an error, not Null.
      auto live = check_not_deleted(v);
      if (!live) return std::unexpected(std::move(live).error());
      return entity_prop(v, key);
    }
    default: return std::unexpected(type_err("property access", v));
  }
}

Result<Val> Exec::index(const Val& v, const Val& i) {
  if (v.is_null() || i.is_null()) return Val::null();
  if (i.kind() == Kind::Int) {
    if (v.kind() != Kind::List) return std::unexpected(type_err("indexing", v, i));
    const auto len = static_cast<std::int64_t>(v.as_list().size());
    std::int64_t at = i.as_int();
    // A negative index counts from the end. One before the start becomes -1 so the range check
    // yields Null: for a list of 3, -1 gives item 2 and -4 gives Null.
    if (at < 0) at = at < -len ? -1 : at + len;
    if (at < 0 || at >= len) return Val::null();
    return v.as_list()[static_cast<std::size_t>(at)];
  }
  if (i.kind() == Kind::String) {
    // A string key on a node or relationship goes through property access, with a name built from
    // the string and an empty span.
    if (v.kind() == Kind::Node || v.kind() == Kind::Rel)
      return prop_access(v, ast::Name{i.as_str(), span::Span{0, 0}, true});
    if (v.kind() == Kind::Map) {
      auto it = v.as_map().find(i.as_str());
      return it == v.as_map().end() ? Val::null() : it->second;
    }
  }
  // Any other pairing, such as a string index on a list or an integer index on a map, is a type
  // error.
  return std::unexpected(type_err("indexing", v, i));
}

Result<Val> Exec::map_projection(const ast::Expr& base_expr, const std::vector<ast::MapProjItem>& items,
                                 const Row& row, const Group* group) {
  auto base = eval_g(base_expr, row, group);
  // An error from the base is returned as it is; a Null base projects to Null before any item is
  // read.
  if (!base) return base;
  if (base->is_null()) return Val::null();
  value::ValMap out;
  for (const auto& item : items) {
    if (const auto* p = std::get_if<ast::MapProjItem::Property>(&item)) {
      auto v = prop_access(*base, p->key);
      if (!v) return v;
      // Items apply in order, and insert_or_assign lets a later item overwrite an earlier key, so
      // {.name, name: 'x'} keeps 'x'.
      out.insert_or_assign(p->key.text, std::move(*v));
    } else if (std::holds_alternative<ast::MapProjItem::AllProperties>(item)) {
      // `.*` copies a map's entries, or all stored properties of a node or relationship; other
      // kinds are a type error.
      if (base->kind() == Kind::Map) {
        for (const auto& [k, v] : base->as_map()) out.insert_or_assign(k, v);
      } else if (base->kind() == Kind::Node || base->kind() == Kind::Rel) {
        auto props = all_props(*base);
        if (!props) return std::unexpected(std::move(props).error());
        for (auto& [k, v] : *props) out.insert_or_assign(k, std::move(v));
      } else {
        return std::unexpected(type_err("map projection", *base));
      }
    } else if (const auto* var = std::get_if<ast::MapProjItem::Variable>(&item)) {
      // The key is the variable's name. An unbound variable gives Null here, whereas a plain
      // variable expression is an error.
      auto it = row.find(var->variable.text);
      out.insert_or_assign(var->variable.text, it == row.end() ? Val::null() : it->second);
    } else {
      const auto& lit = std::get<ast::MapProjItem::Literal>(item);
      auto v = eval_g(lit.value, row, group);
      if (!v) return v;
      out.insert_or_assign(lit.key.text, std::move(*v));
    }
  }
  return Val::map(std::move(out));
}

// Nodes and relationships both read their properties through node_props, a relationship wrapped as
// a Stmt made from its Eid. Any other kind gives an empty map.
Result<value::ValMap> Exec::all_props(const Val& v) {
  if (v.kind() == Kind::Node) return node_props(v.as_node(), top_view());
  if (v.kind() == Kind::Rel) return node_props(qn_core::value::Stmt{qn_core::Eid(v.as_rel())}, top_view());
  return value::ValMap{};
}

Result<void> Exec::check_not_deleted(const Val& v) const {
  // With no deletions in this query there is nothing to look up, so no key is built.
  if (write.deleted.empty()) return {};
  std::string key;
  // A node is keyed by its lexical form and a relationship by its display text; `write.deleted`
  // must hold keys of the same form.
  if (v.kind() == Kind::Node) key = v.as_node().lexical();
  else if (v.kind() == Kind::Rel) key = v.to_display();
  else return {};
  if (write.deleted.contains(key))
    return std::unexpected(CypherError::eval("EntityNotFound: DeletedEntityAccess: the entity was deleted in this query"));
  return {};
}

}  // namespace qn_cypher::exec
