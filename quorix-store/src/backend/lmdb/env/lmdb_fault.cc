/*
 * Throws the fault types the header declares; no raise function returns, so callers need no value
 * after calling one.
 */
#include "backend/lmdb/env/lmdb_fault.h"

namespace quorix {

void raise_closed_environment() { throw ClosedEnvironmentFault(kClosedEnvironmentText); }

void raise_closed_environment_short() { throw ClosedEnvironmentFault(kClosedEnvironmentShortText); }

void raise_foreign_database() {
  throw LmdbFault("LMDB database handle used with a transaction of another environment");
}

}  // namespace quorix
