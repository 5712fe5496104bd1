// What this process is, and what it can learn of other users, as far as
// the access to a store's files goes: its user namespace and the ids that
// have a number there, whether it may give files away, and a user's groups.
//
// A user namespace (a container) shows a file's owner or group that it has
// no number for as the overflow id (65534 as a rule), and an ACL entry's as
// kAclNoId. Such an id can neither be given to a file nor looked up, so a
// decision that needs it must be taken outside the namespace.
#pragma once

#include <sys/types.h>

#include <optional>
#include <vector>

#include "io/file_io.h"

namespace quorix::lmdb {

// Whether this process is in the initial user namespace, where every id has
// a number and root's capabilities reach every file.
bool in_initial_user_namespace();

// Whether the user (group) shown as `id` by stat has a number in this
// process's user namespace: not where stat shows the overflow id and the
// namespace maps no id of that number.
bool user_has_number(uid_t id);
bool group_has_number(gid_t id);

// Whether this process may give a file it makes the owner `owner` and the
// group `group`, both as stat shows them: with CAP_CHOWN, where both have a
// number.
bool may_give_owner(uid_t owner, gid_t group);

// The groups of the user `uid` by its user entry and the group list; none
// where it has no entry or the list cannot be read (numeric users in
// containers often have none).
std::optional<std::vector<gid_t>> groups_of_user(uid_t uid);

// Whether a file this process makes in `dir` can take the group `group`:
// one of its own, or the group a set-group-ID directory gives.
bool may_give_group(const FileHandle& dir, gid_t group);

// The group a file this process makes in `dir` takes: the directory's where
// it is set-group-ID, else this process's.
gid_t group_of_new_file(const FileHandle& dir);

}  // namespace quorix::lmdb
