// Texts that reach C strings (file-system calls, printf-style messages) end
// at their first NUL byte, so a text holding one must be refused or escaped
// before it gets there.
#pragma once

#include <string>
#include <string_view>

#include "model/base/store_error.h"

namespace quorix {

// `text` with each NUL byte written as the four characters "\x00"; every
// other byte unchanged.
std::string escape_nul(std::string_view text);

// A store path holding a NUL would silently name the path before it:
// ValidationError "path contains a NUL character: <path, NULs escaped>".
StoreResult<void> refuse_nul_in_path(std::string_view path);

}  // namespace quorix
