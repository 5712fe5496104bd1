/*
 * Checks lock_file_access against a table of data files, makers and owners, each row naming the
 * lock file's bits and ACL entries or the refusal expected. Data files belong to user kU and group
 * kG. Makers differ in whether they can give that owner and that group, and whether they can see
 * the group. Owners differ in their groups, in being root, and in whether they can be named. Each
 * row's outcome and expectation are turned into text and compared, so a failure prints both in
 * full under the row's name.
 */
#include "backend/lmdb/env/lmdb_lock_file_access.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quorix::lmdb {
namespace {

// The data file's owner U, its group G, the lock file maker's own group,
// another group of U's, and a user the data file was shared with.
constexpr uid_t kU = 7, kU3 = 11;
// Distinct small ids, so that no two roles compare equal; kMakers is the group a file gets where
// the maker cannot give kG.
constexpr gid_t kG = 8, kMakers = 9, kG2 = 10, kG3 = 12;

// A data file of kU and kG without an ACL; a nonzero acl_error, such as the ENOTSUP used below,
// stops lock_file_access from adding an entry naming the owner.
FileAccess with_bits(mode_t bits, int acl_error = 0) {
  FileAccess access;
  access.owner = kU;
  access.group = kG;
  access.bits = bits;
  access.acl_error = acl_error;
  return access;
}

// Bits as the kernel shows them beside an ACL: the owner's entry, then the mask in the group's
// place, then the other entry, so that owner 6, mask 6 and other 0 give 0660 just as
// with_bits(0660) does.
FileAccess with_acl(std::vector<AclEntry> entries) {
  const AccessAcl acl = AccessAcl::of(std::move(entries));
  FileAccess access = with_bits(0);
  for (const AclEntry& entry : acl.entries()) {
    if (entry.tag == kAclUserObj) access.bits |= entry.perm << 6;
    if (entry.tag == kAclMask) access.bits |= entry.perm << 3;
    if (entry.tag == kAclOther) access.bits |= entry.perm;
  }
  access.acl = acl;
  return access;
}

// Fields in order: gives_owner, gives_group, group, and group_seen, which is true unless given.
// kGivesAll is what a successful fchown to kU and kG yields; kOwnerSeesNoGroup is an owner that
// can neither give nor see kG.
constexpr LockFileMaker kGivesAll{true, true, kG};
constexpr LockFileMaker kGivesGroup{false, true, kG};
constexpr LockFileMaker kGivesNeither{false, false, kMakers};
constexpr LockFileMaker kOwnerOutsideItsGroup{true, false, kMakers};
constexpr LockFileMaker kOwnerSeesNoGroup{true, false, kMakers, false};

// No user entry: groups stays none, so lock_file_access takes the owner to be in kG alone; it is
// not root and is nameable.
const DataFileOwner kNoUserEntry{};  // counts as a member of G alone
// An owner whose user entry lists `groups`, not root and nameable by default.
DataFileOwner in_groups(std::vector<gid_t> groups) { return {false, std::move(groups)}; }

// What the lock file gets: its bits and ACL entries (none: no ACL), or the
// refusal.
struct Made {
  mode_t bits;
  std::optional<std::vector<AclEntry>> acl;
};
using Outcome = std::variant<Made, LockFileRefusal>;

// Both outcomes as text, so that EXPECT_EQ compares the bits and every ACL entry as tag:id:perm
// and prints any difference; a refusal shows as its enum number, and bits in decimal, so 0640
// shows as 416.
std::string shown(const Outcome& outcome) {
  if (const auto* refusal = std::get_if<LockFileRefusal>(&outcome)) {
    return "refused " + std::to_string(static_cast<int>(*refusal));
  }
  const Made& made = std::get<Made>(outcome);
  std::string text = "bits " + std::to_string(made.bits);
  if (made.acl) {
    for (const AclEntry& e : *made.acl) {
      text += " " + std::to_string(e.tag) + ":" + std::to_string(e.id) + ":" + std::to_string(e.perm);
    }
  }
  return text;
}

Outcome outcome_of(const FileAccess& data, const LockFileMaker& maker,
                   const DataFileOwner& owner) {
  auto access = lock_file_access(data, maker, owner);
  // A refusal becomes the variant's refusal alternative; a file's ACL is kept as its entries, and
  // there are none where lock_file_access gave no ACL.
  if (!access) return access.error();
  return Made{access->bits, access->acl ? std::optional(access->acl->entries()) : std::nullopt};
}

// Each user the data file lets in is let into the lock file, and no other:
// the owner, who no longer owns the file unless this process may give it,
// by an entry naming it, a group it is in or the other entry; the members
// of G, by G's entry where the file keeps the group, else as anyone else.
TEST(LmdbLockFileAccess, LetsInExactlyTheUsersTheDataFileLetsIn) {
  using R = LockFileRefusal;
  // The row expecting this is 0660 with kGivesGroup. kG's entry lets the owner in, but the other
  // entry gives nothing, so groups decide. The owner gets an entry of 6, and a mask of 6 is copied
  // from the group entry. Five entries make an ACL, with bits 6<<6 | 6<<3 | 0 = 0660.
  const std::vector<AclEntry> owner_entry_added = {
      {kAclUserObj, 6, kAclNoId}, {kAclUser, 6, kU}, {kAclGroupObj, 6, kAclNoId},
      {kAclMask, 6, kAclNoId}, {kAclOther, 0, kAclNoId}};
  // Two traces. Root giving all to 0440 raises the owner's entry from 4 to 6, giving 0640; three
  // entries and no ACL on the data file mean no ACL. The owner outside its group with 0660 finds
  // kG's entry letting members in where the other entry does not, so the group decides and its
  // entry drops to 0, giving 0600.
  const struct {
    const char* name;
    FileAccess data;
    LockFileMaker maker;
    DataFileOwner owner;
    Outcome expected;
  } cases[] = {
      {"root gives all: a read-only data file's owner still writes", with_bits(0440), kGivesAll,
       kNoUserEntry, Made{0640, std::nullopt}},
      {"a member: the owner in G, named so that its own groups need not say so",
       with_bits(0660), kGivesGroup, kNoUserEntry, Made{0660, owner_entry_added}},
      {"the same where the file system keeps no ACLs", with_bits(0660, ENOTSUP), kGivesGroup,
       kNoUserEntry, Made{0660, std::nullopt}},
      {"a member: root's data file, which file bits never keep root out of", with_bits(0660),
       kGivesGroup, DataFileOwner{true, std::nullopt}, Made{0660, std::nullopt}},
      {"a member: the owner in G by its entry, let in by the other entry anyway",
       with_bits(0666), kGivesGroup, in_groups({kG}), Made{0666, std::nullopt}},
      {"a member: a group the owner may be in shut out where all others are not",
       with_acl({{kAclUserObj, 6, kAclNoId}, {kAclGroupObj, 6, kAclNoId}, {kAclGroup, 4, kG2},
                 {kAclMask, 6, kAclNoId}, {kAclOther, 6, kAclNoId}}),
       kGivesGroup, kNoUserEntry,
       Made{0666,
            std::vector<AclEntry>{{kAclUserObj, 6, kAclNoId}, {kAclUser, 6, kU},
                                  {kAclGroupObj, 6, kAclNoId}, {kAclGroup, 4, kG2},
                                  {kAclMask, 6, kAclNoId}, {kAclOther, 6, kAclNoId}}}},
      {"a member: an owner that no entry can name here, in G by all this process can tell",
       with_bits(0660), kGivesGroup, DataFileOwner{false, std::nullopt, false},
       R::kOwnerNotNameable},
      {"a member: G may only read", with_bits(0640), kGivesGroup, kNoUserEntry,
       R::kOwnerOutGroupMayNot},
      {"a member: the owner not in G", with_bits(0660), kGivesGroup, in_groups({kG2}),
       R::kOwnerOutNotInGroup},
      {"G let in by a named entry, its own entry none",
       with_acl({{kAclUserObj, 6, kAclNoId}, {kAclUser, 6, kU3}, {kAclGroupObj, 0, kAclNoId},
                 {kAclGroup, 6, kG}, {kAclMask, 6, kAclNoId}, {kAclOther, 0, kAclNoId}}),
       kGivesGroup, kNoUserEntry,
       Made{0660,
            std::vector<AclEntry>{{kAclUserObj, 6, kAclNoId}, {kAclUser, 6, kU},
                                  {kAclUser, 6, kU3}, {kAclGroupObj, 0, kAclNoId},
                                  {kAclGroup, 6, kG}, {kAclMask, 6, kAclNoId},
                                  {kAclOther, 0, kAclNoId}}}},
      {"two groups of the owner giving read and write one each",
       with_acl({{kAclUserObj, 6, kAclNoId}, {kAclUser, 6, kU3}, {kAclGroupObj, 0, kAclNoId},
                 {kAclGroup, 4, kG2}, {kAclGroup, 2, kG3}, {kAclMask, 6, kAclNoId},
                 {kAclOther, 0, kAclNoId}}),
       kGivesGroup, in_groups({kG2, kG3}), R::kOwnerOutNotInGroup},
      {"an entry naming the owner, masked to reading",
       with_acl({{kAclUserObj, 6, kAclNoId}, {kAclUser, 6, kU}, {kAclGroupObj, 4, kAclNoId},
                 {kAclMask, 4, kAclNoId}, {kAclOther, 6, kAclNoId}}),
       kGivesGroup, kNoUserEntry, R::kOwnerOutGroupMayNot},
      {"no group given, open to all: the maker's group as anyone else", with_bits(0666),
       kGivesNeither, kNoUserEntry, Made{0666, std::nullopt}},
      {"no group given, a group store: the owner kept out", with_bits(0660), kGivesNeither,
       kNoUserEntry, R::kOwnerOutGroupNotGiven},
      {"no group given, the owner named: G's members kept out",
       with_acl({{kAclUserObj, 6, kAclNoId}, {kAclUser, 6, kU}, {kAclUser, 6, kU3},
                 {kAclGroupObj, 6, kAclNoId}, {kAclMask, 6, kAclNoId}, {kAclOther, 0, kAclNoId}}),
       kGivesNeither, kNoUserEntry, R::kKeepsMembersOut},
      {"no group given, a named group reading only", with_acl({{kAclUserObj, 6, kAclNoId},
                                                               {kAclGroupObj, 6, kAclNoId},
                                                               {kAclGroup, 4, kG2},
                                                               {kAclMask, 6, kAclNoId},
                                                               {kAclOther, 6, kAclNoId}}),
       kGivesNeither, kNoUserEntry, R::kKeepsMembersOut},
      {"no group given, G kept out where others are not", with_bits(0606), kGivesNeither,
       kNoUserEntry, R::kLetsOthersIn},
      {"no group given, shared with U3 alone: the owner kept out",
       with_acl({{kAclUserObj, 6, kAclNoId}, {kAclUser, 6, kU3}, {kAclGroupObj, 0, kAclNoId},
                 {kAclMask, 6, kAclNoId}, {kAclOther, 0, kAclNoId}}),
       kGivesNeither, kNoUserEntry, R::kOwnerOutGroupNotGiven},
      {"no group given, named entries keep their class",
       with_acl({{kAclUserObj, 6, kAclNoId}, {kAclUser, 6, kU}, {kAclUser, 6, kU3},
                 {kAclGroupObj, 0, kAclNoId}, {kAclGroup, 6, kG2}, {kAclMask, 6, kAclNoId},
                 {kAclOther, 0, kAclNoId}}),
       kGivesNeither, kNoUserEntry,
       Made{0660,
            std::vector<AclEntry>{{kAclUserObj, 6, kAclNoId}, {kAclUser, 6, kU},
                                  {kAclUser, 6, kU3}, {kAclGroupObj, 0, kAclNoId},
                                  {kAclGroup, 6, kG2}, {kAclMask, 6, kAclNoId},
                                  {kAclOther, 0, kAclNoId}}}},
      {"the owner outside its group, open to all", with_bits(0666), kOwnerOutsideItsGroup,
       kNoUserEntry, Made{0666, std::nullopt}},
      {"the owner outside its group, a group store: the group gets nothing", with_bits(0660),
       kOwnerOutsideItsGroup, kNoUserEntry, Made{0600, std::nullopt}},
      {"the owner outside its group, G kept out of data.mdb", with_bits(0646),
       kOwnerOutsideItsGroup, kNoUserEntry, Made{0606, std::nullopt}},
      // In a user namespace where G has no number, a set-group-ID directory
      // may have given the file G unseen: taking G's bits away could keep
      // its members out.
      {"the owner, G not seen, a group store", with_bits(0660), kOwnerSeesNoGroup, kNoUserEntry,
       R::kKeepsMembersOut},
      {"the owner, G not seen, open to all", with_bits(0666), kOwnerSeesNoGroup, kNoUserEntry,
       Made{0666, std::nullopt}},
  };
  // SCOPED_TRACE puts the row's name on any failure, and EXPECT_EQ lets every row run even after
  // one fails.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shown(outcome_of(c.data, c.maker, c.owner)), shown(c.expected));
  }
}

}  // namespace
}  // namespace quorix::lmdb
