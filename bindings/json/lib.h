#pragma once

// The JSON operation API: opens a database from a path and JSON options and runs every
// operation by name with JSON arguments, answering with a JSON value or an error object.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "bindings/json/json.h"
#include "qn-core/error.h"
#include "quarnel/db.h"

namespace quarnel_json {

// The API's error: an engine error, or a request the API itself refuses.
class BindError {
 public:
  static BindError invalid_argument(std::string message) { return BindError(InvalidArgument{std::move(message)}); }
  // An argument error that crossed a store transaction inside Custom becomes InvalidArgument
  // again; every other engine error is kept.
  static BindError from_core(qn_core::Error e);

  // {"code": ..., "message": ...}
  Json to_json() const;
  std::string code() const;
  std::string message() const;

 private:
  struct InvalidArgument {
    std::string message;
  };
  explicit BindError(std::variant<qn_core::Error, InvalidArgument> v) : v_(std::move(v)) {}
  std::variant<qn_core::Error, InvalidArgument> v_;
};

template <class T>
using ApiResult = std::expected<T, BindError>;

struct TxOptions {
  std::uint64_t max_cascade = 10000;
  bool dry_run = false;
};

// The open options from their JSON value (null: all defaults).
ApiResult<quarnel::db::OpenOptions> open_options(const Json& options);
// The transaction options from the member "options" (null: all defaults).
ApiResult<TxOptions> tx_options(const Json& options);

}  // namespace quarnel_json
