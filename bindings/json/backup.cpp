#include "bindings/json/backup.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "qn-core/interrupt.h"

namespace quarnel_json::backup {
namespace {

namespace fs = std::filesystem;

// The files SQLite keeps beside a database while it writes to it.
constexpr std::string_view kSideFiles[] = {"-journal", "-wal", "-shm"};

bool same_file_name(const std::string& a, const std::string& b) {
  std::error_code ea, eb;
  const fs::path ca = fs::weakly_canonical(a, ea), cb = fs::weakly_canonical(b, eb);
  return ea || eb ? a == b : ca == cb;
}

bool exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

BindError refused(const std::string& target, std::string_view why) {
  return BindError::invalid_argument("backup target " + quote_text(target) + " " + std::string(why));
}

}  // namespace

std::optional<std::string> name_problem(const std::string& path) {
  if (path.find('\0') != std::string::npos) return "holds a NUL byte";
  // SQLite drops a final separator and takes the name before it.
  if (!fs::path(path).has_filename()) return "is not a file name";
  return std::nullopt;
}

namespace {

// Why `target` cannot take the copy, found before anything is read or written. `db_file` is
// the database's absolute file name (empty for a database that is no file): the target is
// resolved against the folder current now, which need not be the one the database was opened
// from.
std::optional<BindError> target_problem(const std::string& target, const std::string& db_file) {
  // SQLite keeps these in memory or in a private temporary file: the copy would be lost.
  if (target.empty() || target == ":memory:") return refused(target, "names no file");
  if (auto why = name_problem(target)) return refused(target, *why);
  if (!db_file.empty()) {
    if (same_file_name(target, db_file)) return refused(target, "is the database itself");
    // SQLite would take a copy under one of these names for the database's own journal or log.
    for (std::string_view side : kSideFiles)
      if (same_file_name(target, db_file + std::string(side)))
        return refused(target, "is a side file of the database");
  }
  std::error_code ec;
  if (fs::is_directory(target, ec)) return refused(target, "is a folder");
  const fs::path file(target);
  const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
  if (!fs::is_directory(folder, ec))
    return BindError::invalid_argument("backup folder " + quote_text(folder.string()) +
                                       (exists(folder.string()) ? " is not a folder" : " does not exist"));
  // A copy never overwrites: an existing file may be another database, or this one's log.
  if (exists(target)) return refused(target, "exists already");
  // SQLite would read one of these as the copy's own journal or log, and delete it.
  for (std::string_view side : kSideFiles)
    if (exists(target + std::string(side)))
      return refused(target, "has a side file " + quote_text(target + std::string(side)) + " already");
  return std::nullopt;
}

// Makes the empty target file, failing when any file has the name: of two calls that copy to
// one new name at the same moment, only one can.
std::optional<BindError> create_target(const std::string& target) {
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd >= 0) {
    ::close(fd);
    return std::nullopt;
  }
  if (errno == EEXIST) return refused(target, "exists already");
  std::string why = std::generic_category().message(errno);
  if (!why.empty()) why[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(why[0])));
  return refused(target, "cannot be created (" + why + ")");
}

// Removes what a failed copy left: the target this call created, and the journal SQLite made
// beside it (no file had that name before the call).
void remove_target(const std::string& target) {
  std::error_code ignored;
  fs::remove(target + "-journal", ignored);
  fs::remove(target, ignored);
}

}  // namespace

ApiResult<Json> run(const std::shared_ptr<quarnel::db::Db>& db, const Json& args) {
  constexpr std::string_view kMembers[] = {"path"};
  if (auto checked = check_args(args, kMembers, "backup"); !checked) return std::unexpected(std::move(checked).error());
  const Json& p = member(args, "path");
  if (!p.is_string()) return std::unexpected(BindError::invalid_argument(member_fault(args, "path", "a string")));
  const auto& target = p.get_ref<const std::string&>();
  if (auto problem = target_problem(target, db->file_name())) return std::unexpected(std::move(*problem));
  if (auto problem = create_target(target)) return std::unexpected(std::move(*problem));
  auto last = db->backup(target);
  // The last moment at which a stop still leaves nothing: a copy that is kept is answered.
  if (last && qn_core::interrupt::poll_now()) last = std::unexpected(qn_core::interrupt::interrupted());
  if (!last) {
    remove_target(target);
    return std::unexpected(BindError::from_core(std::move(last).error()));
  }
  return Json{{"t", *last}};
}

}  // namespace quarnel_json::backup
