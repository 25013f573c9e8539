// IANA time zones through the date library. A zone is looked up only by name in the zone
// database's own list (`locate_zone`), never opened as a path built from the user's text.

#include "qn-cypher/exec/funcs_impl.h"

#include <date/tz.h>

#include <chrono>
#include <limits>

#include <fmt/format.h>

#include "qn-core/shown.h"
#include "qn-core/value.h"

namespace qn_cypher::exec::funcs {

namespace {

// 1970-01-01 is this day when 0001-01-01 counts as day 1.
constexpr std::int64_t kEpochDayFromYearOne = 719163;

const date::time_zone* find_zone(std::string_view name) {
  try {
    return date::locate_zone(name);
  } catch (const std::exception&) {  // an unknown name, or no readable zone database
    return nullptr;
  }
}

}  // namespace

std::optional<std::int32_t> zone_offset_minutes(std::string_view zone, std::int64_t local_ms) {
  const date::time_zone* tz = find_zone(zone);
  if (!tz) return std::nullopt;
  std::int64_t day = floor_div(local_ms, kMsPerDay);
  std::int64_t ms_of_day = local_ms - day * kMsPerDay;
  if (day + kEpochDayFromYearOne < std::numeric_limits<std::int32_t>::min() ||
      day + kEpochDayFromYearOne > std::numeric_limits<std::int32_t>::max())
    return std::nullopt;
  date::local_days local_day{date::days{static_cast<date::days::rep>(day)}};
  date::year_month_day ymd{local_day};
  if (!ymd.ok() || ymd.year() < date::year::min() || ymd.year() > date::year::max()) return std::nullopt;
  auto at = date::local_seconds{local_day} + std::chrono::seconds{ms_of_day / 1000};
  try {
    date::local_info info = tz->get_info(at);
    if (info.result == date::local_info::nonexistent) return std::nullopt;
    // Of two offsets (a time that occurs twice) the first is the one in force before the shift.
    return static_cast<std::int32_t>(info.first.offset.count() / 60);
  } catch (const std::exception&) {  // the zone's rules could not be read
    return std::nullopt;
  }
}

namespace {

using Kind = Val::Kind;

// The datetime of an xsd:dateTime text, as the store reads it (its instant within the stored
// range, and its zone offset when it has one).
std::optional<qn_core::value::DateTime> read_datetime(std::string_view text) {
  auto v = qn_core::Value::literal(text, qn_core::value::kXsdDateTime, std::nullopt);
  const auto* dt = v.as<qn_core::value::DateTime>();
  if (!dt) return std::nullopt;
  return *dt;
}

Val from_head(const qn_core::value::DateTime& dt, bool local) {
  // Within the stored range (2^48 ms) an offset of at most 14 hours cannot overflow.
  if (local) return Val::local_datetime(dt.ms + std::int64_t(dt.tz.value_or(0)) * kMsPerMinute);
  return Val::datetime(dt.ms, dt.tz.value_or(0));
}

std::unexpected<CypherError> out_of_range(const Call& c, std::string_view what) {
  return std::unexpected(CypherError::eval(fmt::format("{}() {} is out of range", c.name, what)));
}

}  // namespace

std::optional<Val> parse_datetime_text(std::string_view text, bool local) {
  std::size_t open = text.find('[');
  if (open == std::string_view::npos || !text.ends_with(']')) {
    auto dt = read_datetime(text);
    if (!dt) return std::nullopt;
    return from_head(*dt, local);
  }
  auto dt = read_datetime(text.substr(0, open));
  if (!dt) return std::nullopt;
  // A head with its own offset, or a wall clock without a zone, needs no zone at all.
  if (local || dt->tz) return from_head(*dt, local);
  std::string_view zone = text.substr(open + 1, text.size() - open - 2);
  auto offset = zone_offset_minutes(zone, dt->ms);
  if (!offset) return std::nullopt;
  return Val::datetime(dt->ms - std::int64_t(*offset) * kMsPerMinute, static_cast<std::int16_t>(*offset));
}

Result<Val> date_fn(const Call& c, Args a) {
  if (a.empty()) return Val::date(floor_div(c.env.now, kMsPerDay));
  const Val& v = a[0];
  switch (v.kind()) {
    case Kind::Null: return Val::null();
    case Kind::String: {
      auto d = qn_core::Value::literal(v.as_str(), qn_core::value::kXsdDate, std::nullopt);
      if (const auto* date = d.as<qn_core::value::Date>()) return Val::date(date->days);
      return std::unexpected(CypherError::eval("invalid date " + qn_core::shown::between(v.as_str(), "'", "'")));
    }
    case Kind::Date: return v;
    case Kind::DateTime: {
      // The local date, from the day of the instant and the offset's shift within it: no
      // product or sum here can overflow.
      const auto& dt = v.as_datetime();
      std::int64_t day = floor_div(dt.ms, kMsPerDay);
      std::int64_t in_day = dt.ms - day * kMsPerDay + std::int64_t(dt.offset) * kMsPerMinute;
      return Val::date(day + floor_div(in_day, kMsPerDay));
    }
    case Kind::LocalDateTime: return Val::date(floor_div(v.as_local_datetime(), kMsPerDay));
    default: return bad(c.name, v);
  }
}

Result<Val> datetime_fn(const Call& c, Args a) {
  const bool local = c.name == "localdatetime";
  if (a.empty()) return local ? Val::local_datetime(c.env.now) : Val::datetime(c.env.now, 0);
  const Val& v = a[0];
  switch (v.kind()) {
    case Kind::Null: return Val::null();
    case Kind::String: {
      if (auto out = parse_datetime_text(v.as_str(), local)) return std::move(*out);
      return std::unexpected(
          CypherError::eval(fmt::format("invalid {} {}", c.name, qn_core::shown::between(v.as_str(), "'", "'"))));
    }
    case Kind::Date: {
      auto ms = day_ms(v.as_date());
      if (!ms) return out_of_range(c, "date");
      return local ? Val::local_datetime(*ms) : Val::datetime(*ms, 0);
    }
    case Kind::DateTime: {
      if (!local) return v;
      auto ms = shift_minutes(v.as_datetime().ms, v.as_datetime().offset);
      if (!ms) return out_of_range(c, "datetime");
      return Val::local_datetime(*ms);
    }
    case Kind::LocalDateTime: return local ? v : Val::datetime(v.as_local_datetime(), 0);
    case Kind::Map:
      return std::unexpected(CypherError::unsupported(fmt::format("{}() with a map argument", c.name), c.span));
    default: return bad(c.name, v);
  }
}

}  // namespace qn_cypher::exec::funcs
