#include "bindings/json/backup.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace quarnel_json::backup {
namespace {

namespace fs = std::filesystem;

bool same_file_name(const std::string& a, const std::string& b) {
  std::error_code ea, eb;
  const fs::path ca = fs::weakly_canonical(a, ea), cb = fs::weakly_canonical(b, eb);
  return ea || eb ? a == b : ca == cb;
}

}  // namespace

ApiResult<Json> run(const std::shared_ptr<quarnel::db::Db>& db, const Json& args) {
  constexpr std::string_view kMembers[] = {"path"};
  if (auto checked = check_args(args, kMembers, "backup"); !checked) return std::unexpected(std::move(checked).error());
  const Json& p = member(args, "path");
  if (!p.is_string()) return std::unexpected(BindError::invalid_argument("`path` must be a string"));
  const auto& target = p.get_ref<const std::string&>();
  // SQLite keeps these in memory or in a private temporary file: the copy would be lost.
  if (target.empty() || target == ":memory:")
    return std::unexpected(BindError::invalid_argument("backup target " + quote_text(target) + " names no file"));
  if (same_file_name(target, db->path()))
    return std::unexpected(BindError::invalid_argument("backup target " + quote_text(target) + " is the database itself"));
  // A copy never overwrites: an existing file may be another database, or this one's log.
  std::error_code ec;
  if (fs::exists(fs::symlink_status(target, ec)))
    return std::unexpected(BindError::invalid_argument("backup target " + quote_text(target) + " exists already"));
  auto last = db->backup(target);
  if (!last) return std::unexpected(BindError::from_core(std::move(last).error()));
  return Json{{"t", *last}};
}

}  // namespace quarnel_json::backup
