#pragma once

// The reader of view texts (the writer is qn_exec::scan::view_text).
//
// Parts separated by ";", each trimmed of Unicode white space and optionally prefixed with
// "urn:quarnel:qn:": "now", "history", "asOf/" followed by a transaction number (ASCII digits)
// or by a date or date-time, and "validAt/" followed by a date or date-time. At most one
// transaction-time part and one valid-time part; none of the first means now. A date stands
// for midnight UTC of that day. Forms are compared byte for byte.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "qn-ir/view.h"

namespace qn_exec::path::view {

// The view, or the message "malformed view `" + the text as received + "`".
std::expected<qn_ir::view::View, std::string> parse_view(std::string_view text);

}  // namespace qn_exec::path::view
