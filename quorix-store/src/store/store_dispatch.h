// BackendArms: the visitor for a Store operation whose two back ends answer
// differently, one callable per back end, e.g.
//
//   with_backend(BackendArms{
//       [&](const MemoryBackend& memory) { return ...; },
//       [&](const LmdbBackend& lmdb) { return ...; }});
//
// Both arms must return the same type. Operations that both back ends
// answer alike pass with_backend one generic lambda instead.
#pragma once

namespace quorix {

template <typename... Arms>
struct BackendArms : Arms... {
  using Arms::operator()...;
};

}  // namespace quorix
