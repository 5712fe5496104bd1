#include "backend/lmdb/env/lmdb_lock_file_refusal.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <vector>

#include "backend/lmdb/env/lmdb_held_dir.h"

namespace quorix::lmdb {
namespace {

constexpr const char* kLockFile = "lock.mdb";
constexpr const char* kDataFile = "data.mdb";
constexpr std::string_view kWhatToDo = ": open the store first as its owner or as root";

// "<name> belongs to user U and group G, mode 0644[ with an ACL], and this
// process is user P".
std::string described(std::string_view name, uid_t owner, gid_t group, mode_t mode,
                      bool has_acl) {
  char octal[8];
  std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode & 07777));
  std::string text(name);
  text.append(" belongs to user ").append(std::to_string(owner));
  text.append(" and group ").append(std::to_string(group));
  text.append(", mode ").append(octal);
  if (has_acl) text.append(" with an ACL");
  text.append(kWhoMayOpenText).append(std::to_string(::geteuid()));
  return text;
}

std::string described(const FileAccess& data) {
  return described(kDataFile, data.owner, data.group, data.bits, data.acl.has_value());
}

// Whether the user `uid` is a member of `group`, by its user entry and the
// group list; a user without an entry (or one that cannot be read) counts as
// a member, as nothing here can tell otherwise.
bool user_in_group(uid_t uid, gid_t group) {
  struct passwd entry;
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return true;
  if (entry.pw_gid == group) return true;
  int count = 64;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  while (::getgrouplist(entry.pw_name, entry.pw_gid, groups.data(), &count) < 0) {
    if (static_cast<size_t>(count) <= groups.size()) return true;  // cannot tell
    groups.resize(static_cast<size_t>(count));
  }
  return std::find(groups.begin(), groups.begin() + count, group) != groups.begin() + count;
}

}  // namespace

std::string lock_file_refusal(const FileHandle& dir) {
  struct stat lock;
  if (::fstatat(dir.fd(), kLockFile, &lock, AT_SYMLINK_NOFOLLOW) != 0) {
    return "Permission denied";
  }
  auto acl = read_access_acl(proc_fd_name(dir.fd()) + "/" + kLockFile);
  return "Permission denied (" +
         described(kLockFile, lock.st_uid, lock.st_gid, lock.st_mode, acl && *acl) + ")";
}

std::optional<std::string> data_file_access_refusal(const FileHandle& dir,
                                                    const FileAccess& data) {
  const bool may_read = ::faccessat(dir.fd(), kDataFile, R_OK, AT_EACCESS) == 0;
  const bool may_write = ::faccessat(dir.fd(), kDataFile, W_OK, AT_EACCESS) == 0;
  if (may_read && may_write) return std::nullopt;
  return described(data) +
         (!may_read && !may_write ? ", who may not read or write it"
          : !may_read             ? ", who may not read it"
                                  : ", who may not write it") +
         std::string(kWhatToDo);
}

std::optional<std::string> owner_kept_out_refusal(const FileAccess& data, bool group_given) {
  const std::string group = "group " + std::to_string(data.group);
  std::string reason;
  if (!group_given) {
    reason = "this process may not give it " + group;
  } else if (!(data.acl ? data.acl->group_may_read_write() : (data.bits & 060) == 060)) {
    reason = group + " may not read and write data.mdb";
  } else if (!user_in_group(data.owner, data.group)) {
    reason = "user " + std::to_string(data.owner) + " is not in " + group;
  } else {
    return std::nullopt;
  }
  return described(data) + ", whose lock.mdb would keep the owner out, as " + reason +
         std::string(kWhatToDo);
}

std::string acl_not_taken_refusal(const FileAccess& data, int error) {
  return described(data) + ", whose lock.mdb cannot take the ACL of data.mdb (" +
         std::generic_category().message(error) + ")" + std::string(kWhatToDo);
}

bool may_give_group(const FileHandle& dir, gid_t group) {
  struct stat directory;
  if (::fstat(dir.fd(), &directory) == 0 && (directory.st_mode & S_ISGID) &&
      directory.st_gid == group) {
    return true;
  }
  if (::getegid() == group) return true;
  const int count = ::getgroups(0, nullptr);
  std::vector<gid_t> groups(static_cast<size_t>(std::max(count, 0)));
  const int got = ::getgroups(count, groups.data());
  return got >= 0 && std::find(groups.begin(), groups.begin() + got, group) != groups.begin() + got;
}

}  // namespace quorix::lmdb
