/*
 * Checks how apply_alias_predicate treats a claim by its predicate id alone, with no environment
 * opened. same_as joins gene:a and gene:b, and not_same_as parts gene:a from gene:z. Any other id,
 * even same_as written in another case, leaves the table as it was. The dirty flag must follow
 * exactly whether the table changed.
 */
#include "backend/lmdb/meta/lmdb_alias_state.h"

#include <gtest/gtest.h>

#include "backend/lmdb/lmdb_backend.h"
#include "backend/lmdb/testing/lmdb_write_test_support.h"

namespace quorix {
namespace {

using testing_support::write_claim_fixture;

// The hook needs no environment; gene:a starts united with gene:z.
TEST(LmdbAliasState, AliasHook) {
  const struct {
    const char* predicate;
    bool united;
    bool detached;
  } cases[] = {
      {"same_as", true, false},
      {"not_same_as", false, true},
      {"activates", false, false},
      {"Same_As", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.predicate);
    LmdbBackend backend;
    UnionFind a_with_z;
    a_with_z.unite("gene:a", "gene:z");
    // Seeded without marking the state dirty, so the final dirty check sees only the effect of the
    // claim.
    backend.alias_state().replace_table_for_testing(a_with_z);
    Claim claim = write_claim_fixture("c1");
    claim.predicate.id = c.predicate;
    backend.apply_alias_predicate(claim);
    const UnionFind& table = backend.alias_table();
    EXPECT_EQ(table.find_readonly("gene:a") == table.find_readonly("gene:b"), c.united);
    EXPECT_EQ(table.find_readonly("gene:a") != table.find_readonly("gene:z"), c.detached);
    EXPECT_EQ(backend.alias_state().dirty(), c.united || c.detached);
  }
}

}  // namespace
}  // namespace quorix
