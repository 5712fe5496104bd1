#include "backend/lmdb/env/lmdb_lock_file_refusal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <system_error>

#include "backend/lmdb/env/lmdb_held_dir.h"
#include "backend/lmdb/env/lmdb_user_ids.h"

namespace quorix::lmdb {
namespace {

constexpr const char* kLockFile = "lock.mdb";
constexpr const char* kDataFile = "data.mdb";
constexpr std::string_view kNoNumber = " (no number in this user namespace)";

// "<name> belongs to user U and group G, mode 0644[ with an ACL], and this
// process is user P".
std::string described(std::string_view name, uid_t owner, gid_t group, mode_t mode,
                      bool has_acl) {
  char octal[8];
  std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode & 07777));
  std::string text(name);
  text.append(" belongs to user ").append(std::to_string(owner));
  if (!user_has_number(owner)) text.append(kNoNumber);
  text.append(" and group ").append(std::to_string(group));
  if (!group_has_number(group)) text.append(kNoNumber);
  text.append(", mode ").append(octal);
  if (has_acl) text.append(" with an ACL");
  text.append(kWhoMayOpenText).append(std::to_string(::geteuid()));
  return text;
}

std::string described(const FileAccess& data) {
  return described(kDataFile, data.owner, data.group, data.bits, data.acl.has_value());
}

bool ids_have_numbers(const FileAccess& data) {
  return user_has_number(data.owner) && group_has_number(data.group);
}

// Who could open the store first where this process cannot; nothing where
// this process is the owner and no one else would do better.
std::string advice(const FileAccess& data, bool ids_without_numbers) {
  if (ids_without_numbers) return ": open the store first outside this user namespace";
  if (::geteuid() == data.owner) return "";
  if (::geteuid() == 0) return ": open the store first as its owner";
  return ": open the store first as its owner or as root";
}

// The advice where the file this process makes is at issue: any id of the
// data file it could not give or name.
std::string advice_for_made_file(const FileAccess& data) {
  return advice(data, !ids_have_numbers(data) || (data.acl && data.acl->names_an_id_without_number()));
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

std::string data_file_not_opened_refusal(std::string_view reason) {
  return std::string(kDataFileNotOpenedText) + " (" + std::string(reason) + ")";
}

std::string data_file_access_refusal(const FileHandle& dir, const FileAccess& data, int error) {
  if (::geteuid() == data.owner || may_give_owner(data.owner, data.group)) {
    return std::generic_category().message(error);
  }
  // The words from the kernel's answer for each, where it gives one (a
  // seccomp profile may refuse the call itself).
  const auto may = [&](int mode) -> std::optional<bool> {
    if (::faccessat(dir.fd(), kDataFile, mode, AT_EACCESS) == 0) return true;
    if (errno == EACCES || errno == EPERM || errno == EROFS) return false;
    return std::nullopt;
  };
  const auto may_read = may(R_OK), may_write = may(W_OK);
  const char* what = ", who may not read or write it";
  if (may_read && may_write && *may_read != *may_write) {
    what = *may_read ? ", who may not write it" : ", who may not read it";
  }
  // Root's capabilities reach only the files whose ids have a number.
  return described(data) + what + advice(data, ::geteuid() == 0 && !ids_have_numbers(data));
}

std::string lock_file_access_refusal(const FileAccess& data, LockFileRefusal why) {
  const std::string group = "group " + std::to_string(data.group);
  const std::string not_given = ", as this process may not give it " + group;
  std::string reason;
  switch (why) {
    case LockFileRefusal::kOwnerOutGroupNotGiven:
      reason = ", whose lock.mdb would keep the owner out" + not_given;
      break;
    case LockFileRefusal::kOwnerOutGroupMayNot:
      reason = ", whose lock.mdb would keep the owner out, as " + group +
               " may not read and write data.mdb";
      break;
    case LockFileRefusal::kOwnerOutNotInGroup:
      reason = ", whose lock.mdb would keep the owner out, as user " + std::to_string(data.owner) +
               " is not in " + group;
      break;
    case LockFileRefusal::kKeepsMembersOut:
      reason = ", whose lock.mdb would keep out the members of " + group + not_given;
      break;
    case LockFileRefusal::kOwnerNotNameable:
      reason = ", whose lock.mdb cannot name the owner";
      break;
    case LockFileRefusal::kLetsOthersIn:
      reason = ", whose lock.mdb would let in users data.mdb keeps out" + not_given;
      break;
  }
  return described(data) + reason + advice_for_made_file(data);
}

std::string access_not_taken_refusal(const FileAccess& data, std::string_view what, int error) {
  return described(data) + ", whose lock.mdb cannot take the " + std::string(what) +
         " of data.mdb (" + std::generic_category().message(error) + ")" +
         advice_for_made_file(data);
}

}  // namespace quorix::lmdb
