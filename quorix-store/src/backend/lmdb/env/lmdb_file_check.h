// A check made before an environment reads its data file: every page that
// "data.mdb" must hold is in the file. LMDB maps the file and trusts it, so
// a file cut short (a truncated copy) would kill the process with SIGBUS at
// the first read past its end.
//
// A sound file may end before the last page number its meta page counts:
// pages a transaction allocated and freed again before its commit are never
// written. Such pages are in the free list. So a file shorter than the meta
// page says is refused only when a page past its end is not listed free.
#pragma once

#include "io/file_io.h"
#include "model/base/store_error.h"

namespace quorix {

// Fails ("check data file") when "data.mdb" in the directory `store_dir`
// (a descriptor; O_PATH will do) lacks a page of its newer meta page that is
// not free, or when "data.mdb" is there but cannot be opened (the detail
// then names the system's error, such as "Too many open files"). A missing
// or empty file passes (LMDB creates it), and so does one whose meta pages
// do not read as LMDB's: LMDB refuses that one itself, without mapping it.
StoreResult<void> check_data_file_length(const FileHandle& store_dir);

}  // namespace quorix
