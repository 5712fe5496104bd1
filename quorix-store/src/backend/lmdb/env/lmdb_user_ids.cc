/*
 * Answers questions about user and group ids for this process on Linux. Whether an id has a number
 * in the current user namespace comes from the overflow ids and the uid_map and gid_map under
 * /proc. Whether the process may chown comes from its effective CAP_CHOWN. A user's groups come
 * from the passwd and group databases, and the group of a new file comes from its directory.
 * may_give_owner requires the capability and both ids to have numbers.
 */
#include "backend/lmdb/env/lmdb_user_ids.h"

#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>

namespace quorix::lmdb {
namespace {

// Whether the map at `map_path` (uid_map, gid_map: "inside outside count"
// lines) gives the id `id` inside the namespace a number.
bool maps(const char* map_path, uint64_t id) {
  // An unreadable map yields no lines and so false. For example, the line "0 1000 1" numbers only
  // id 0, since for id 5, 5 - 0 is not below 1.
  std::ifstream map(map_path);
  uint64_t inside = 0, outside = 0, count = 0;
  while (map >> inside >> outside >> count) {
    if (id >= inside && id - inside < count) return true;
  }
  return false;
}

uint64_t overflow_id(const char* path) {
  std::ifstream file(path);
  // This value is kept when the file cannot be read.
  uint64_t id = 65534;
  file >> id;
  return id;
}

bool has_number(uint64_t id, const char* overflow_path, const char* map_path) {
  // Any id other than the overflow id counts as numbered without reading the map; only the
  // overflow id itself is looked up.
  return id != overflow_id(overflow_path) || maps(map_path, id);
}

// Whether this process may give files any owner (CAP_CHOWN): root's, where
// nothing dropped the capability.
bool may_give_any_owner() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  // When capget fails, an effective uid of 0 is taken as the answer instead.
  if (::syscall(SYS_capget, &header, data) != 0) return ::geteuid() == 0;
  // Tests the CAP_CHOWN bit of the effective set, in the 32-bit word that CAP_TO_INDEX selects.
  return (data[CAP_TO_INDEX(CAP_CHOWN)].effective & CAP_TO_MASK(CAP_CHOWN)) != 0;
}

}  // namespace

bool in_initial_user_namespace() {
  // One line mapping every id to itself.
  std::ifstream map("/proc/self/uid_map");
  // Starting at 1 means a failed read cannot pass the zero checks. "0 0 4294967295" alone yields
  // true, while any further token yields false.
  uint64_t inside = 1, outside = 1, count = 0;
  std::string rest;
  return (map >> inside >> outside >> count) && inside == 0 && outside == 0 &&
         count == 4294967295u && !(map >> rest);
}

bool user_has_number(uid_t id) {
  return has_number(id, "/proc/sys/kernel/overflowuid", "/proc/self/uid_map");
}

bool group_has_number(gid_t id) {
  return has_number(id, "/proc/sys/kernel/overflowgid", "/proc/self/gid_map");
}

bool may_give_owner(uid_t owner, gid_t group) {
  return may_give_any_owner() && user_has_number(owner) && group_has_number(group);
}

std::optional<std::vector<gid_t>> groups_of_user(uid_t uid) {
  struct passwd entry;
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  // A failed lookup, or a uid with no passwd entry, gives no answer.
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
    return std::nullopt;
  }
  int count = 64;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  // When the buffer is too small, getgrouplist returns -1 and sets count to the size it needs. If
  // count did not grow, the needed size is unknown, so the answer is none.
  while (::getgrouplist(entry.pw_name, entry.pw_gid, groups.data(), &count) < 0) {
    if (static_cast<size_t>(count) <= groups.size()) return std::nullopt;  // cannot tell
    groups.resize(static_cast<size_t>(count));
  }
  // Trims the vector to the number of groups actually filled in.
  groups.resize(static_cast<size_t>(count));
  return groups;
}

bool may_give_group(const FileHandle& dir, gid_t group) {
  // The group the directory would give a new file anyway is always allowed, even outside the
  // process's supplementary groups.
  if (group_of_new_file(dir) == group) return true;
  const int count = ::getgroups(0, nullptr);
  std::vector<gid_t> groups(static_cast<size_t>(std::max(count, 0)));
  // A failure of either getgroups call leaves got negative, and the answer is false.
  const int got = ::getgroups(count, groups.data());
  return got >= 0 && std::find(groups.begin(), groups.begin() + got, group) != groups.begin() + got;
}

gid_t group_of_new_file(const FileHandle& dir) {
  struct stat directory;
  // In a setgid directory a new file takes the directory's group; otherwise it takes the process's
  // effective gid.
  if (::fstat(dir.fd(), &directory) == 0 && (directory.st_mode & S_ISGID)) {
    return directory.st_gid;
  }
  return ::getegid();
}

}  // namespace quorix::lmdb
