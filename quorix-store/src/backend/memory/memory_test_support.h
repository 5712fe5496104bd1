// Shared by the memory back-end tests: a small claim builder, the ids of a
// result list, and the byte helpers of the snapshot and log file tests.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "model/claim.h"

namespace quorix::testing_support {

// A claim subject -predicate-> object with its own content id, from source
// "doi:1", stamped `timestamp`.
inline Claim memory_claim(std::string id, std::string subject = "a",
                          std::string predicate = "activates", std::string object = "b",
                          int64_t timestamp = 0) {
  Claim claim;
  claim.claim_id = std::move(id);
  claim.content_id = "content:" + claim.claim_id;
  claim.subject.id = std::move(subject);
  claim.subject.entity_type = "gene";
  claim.predicate = {std::move(predicate), "causal"};
  claim.object.id = std::move(object);
  claim.object.entity_type = "gene";
  claim.confidence = 0.8;
  claim.provenance.source_type = "literature";
  claim.provenance.source_id = "doi:1";
  claim.timestamp = timestamp;
  return claim;
}

inline std::vector<std::string> claim_ids(const std::vector<Claim>& claims) {
  std::vector<std::string> ids;
  for (const Claim& claim : claims) ids.push_back(claim.claim_id);
  return ids;
}

// The whole content of a file, as bytes.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline uint32_t crc_of(std::string_view bytes) {
  return static_cast<uint32_t>(
      crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

// `v` as 4 little-endian bytes.
inline std::string le32(uint32_t v) {
  std::string out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  return out;
}

}  // namespace quorix::testing_support
