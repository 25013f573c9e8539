/*
 * Turns engine errors into the API's errors and reads the open and transaction options.
 * `BindError::from_core` unwraps argument errors carried inside Custom and adds a hint to the
 * SQLite failures a user can mend. `code`, `message` and `to_json` form the error object. The
 * option readers walk an object's members in ascending byte order of their keys, so the first bad
 * key in that order decides the message.
 */
#include "bindings/json/lib.h"

#include <limits>

#include "bindings/json/value.h"
#include "qn-core/shown.h"

namespace quarnel_json {

BindError BindError::from_core(qn_core::Error e) {
  // Only a Custom holding a value::ArgError becomes InvalidArgument; any other Custom stays an
  // engine error.
  if (const auto* custom = e.as<qn_core::error::Custom>()) {
    if (const auto* arg = dynamic_cast<const value::ArgError*>(custom->error.get()))
      return invalid_argument(arg->message());
  }
  // A hint is the engine message with advice appended; stored as the error's own message, it is
  // kept by explained and Named::bind rather than replaced by named text.
  std::optional<std::string> note;
  if (const auto* s = e.as<qn_core::error::Sqlite>()) {
    // What to do about the failures of SQLite that a user can mend.
    if (qn_core::error::is_busy(e))
      note = e.message() + "; another connection held the lock longer than the open option busyTimeoutMs allows";
    else if (s->extended == 1544)  // SQLITE_READONLY_DIRECTORY
      note = e.message() + "; the folder of the database must be writable: its write-ahead log is made beside it";
    else if ((s->primary & 0xff) == 18)  // SQLITE_TOOBIG
      note = e.message() + "; a text or value the query computes may hold at most 1000000000 bytes";
    else if ((s->primary & 0xff) == 11)  // SQLITE_CORRUPT
      note = e.message() + "; the file is damaged: restore it from a copy made with backup "
                           "(PRAGMA integrity_check in another SQLite program lists the damage)";
  }
  // The note is set after construction; with no hint it stays none and the engine message is used.
  BindError out(std::move(e));
  out.message_ = std::move(note);
  return out;
}

std::string BindError::code() const {
  if (const auto* e = std::get_if<qn_core::Error>(&v_)) return std::string(e->code_name());
  return "InvalidArgument";
}

std::string BindError::message() const {
  // An own message wins over both the engine's and the argument's.
  if (message_) return *message_;
  if (const auto* e = std::get_if<qn_core::Error>(&v_)) return e->message();
  return std::get<InvalidArgument>(v_).message;
}

ApiResult<void> check_args(const Json& args, std::span<const std::string_view> members, std::string_view op) {
  // Null arguments pass as an object with no members.
  if (!args.is_null() && !args.is_object()) return std::unexpected(BindError::invalid_argument("arguments must be an object"));
  if (auto unknown = unknown_member(args, members, op)) return std::unexpected(BindError::invalid_argument(std::move(*unknown)));
  return {};
}

Json BindError::to_json() const { return Json{{"code", code()}, {"message", message()}}; }

ApiResult<quarnel::db::OpenOptions> open_options(const Json& options) {
  quarnel::db::OpenOptions out;
  if (options.is_null()) return out;
  if (!options.is_object()) return std::unexpected(BindError::invalid_argument("options must be an object"));
  for (const auto& [key, val] : options.items()) {  // ascending byte order of the keys
    auto count = count_of(val);
    // The value is checked before the key, so an unknown key with a non-integer value is refused
    // as "must be a non-negative integer", not as an unknown option.
    if (!count)
      return std::unexpected(BindError::invalid_argument("option " + qn_core::shown::between(key, "", "") +
                                                         " must be a non-negative integer"));
    const std::uint64_t n = *count;
    if (key == "readers") {
      // Readers is the only option refused when too large; the others below are capped or taken as
      // given.
      if (n > quarnel::db::kMaxReaders)
        return std::unexpected(BindError::invalid_argument("option readers must be at most " +
                                                           std::to_string(quarnel::db::kMaxReaders)));
      out.readers = n;
    } else if (key == "pathMaxHops") {
      // Capped rather than refused: 5000000000 becomes 4294967295.
      out.path_max_hops = std::uint32_t(std::min<std::uint64_t>(n, std::numeric_limits<std::uint32_t>::max()));
    } else if (key == "busyTimeoutMs") {
      // SQLite takes a signed 32-bit count of milliseconds; longer waits are capped there.
      out.busy_timeout = std::chrono::milliseconds(std::min<std::uint64_t>(n, std::numeric_limits<std::int32_t>::max()));
    } else if (key == "termCacheCapacity") {
      // These three and readerCacheKib take any count, unchecked here.
      out.term_cache_capacity = n;
    } else if (key == "optimizeEvery") {
      out.optimize_every = n;
    } else if (key == "pathMaxStates") {
      out.path_max_states = n;
    } else if (key == "readerCacheKib") {
      out.reader_cache_kib = n;
    } else {
      return std::unexpected(BindError::invalid_argument("unknown option " + quote_text(key)));
    }
  }
  return out;
}

// Unlike open_options, each value is checked under its own key, so an unknown key is always
// refused as unknown.
ApiResult<TxOptions> tx_options(const Json& options) {
  TxOptions out;
  if (options.is_null()) return out;
  if (!options.is_object()) return std::unexpected(BindError::invalid_argument("options must be an object"));
  for (const auto& [key, val] : options.items()) {
    if (key == "dryRun") {
      if (!val.is_boolean()) return std::unexpected(BindError::invalid_argument("dryRun must be a boolean"));
      out.dry_run = val.get<bool>();
    } else if (key == "maxCascade") {
      auto limit = count_of(val);
      if (!limit) return std::unexpected(BindError::invalid_argument("maxCascade must be a non-negative integer"));
      // A limit written past 64 bits is taken as 2^64 - 1, as count_of gives it.
      out.max_cascade = *limit;
    } else {
      return std::unexpected(BindError::invalid_argument("unknown transaction option " + quote_text(key)));
    }
  }
  return out;
}

}  // namespace quarnel_json
