// Inverse-derived claims: a claim whose object is the queried entity, read
// the other way round through the inverse-predicate table ("A inhibits B"
// seen from B is "B inhibited_by A"). Both back ends derive them the same way.
#pragma once

#include <string_view>
#include <vector>

#include "model/claim.h"

namespace quorix {

// Appends, after `claims`, one derived claim for each claim whose object id
// is `root` and whose predicate has an inverse: id "inv:" + the source id,
// subject and object swapped, the inverse predicate, method
// "inverse_derived". A derived triple that a claim of `claims` states
// already, or that an earlier derived claim produced, is left out.
void append_inverse_claims(std::vector<Claim>& claims, std::string_view root);

}  // namespace quorix
