// SPDX-License-Identifier: MIT
// DOS names on a disk that may tell letter case apart.
#pragma once

#include <string>

#include "files/file_session.h"
#include "files/mailbox_files.h"
#include "platform/result.h"

namespace lister {

// The directory part of a native path, with its separator; "" for none.
std::string parent_dir(const std::string& path);

// Each component of the DOS name in its exact spelling if that exists,
// else the first entry of its directory (in byte order) that equals it
// ignoring ASCII case, else as the system spells it. A link on the way is
// followed only when it is trusted.
result<disk_name> resolve_dos_name(file_session& files, const mailbox_file& file);

// The sorted names of `dir`, read once per run; null when unreadable.
const std::vector<std::string>* dir_listing(file_session& files, const std::string& dir);
std::optional<dir_key> key_of_dir(file_session& files, const std::string& dir);

// Keeps the listings in step with what the run itself adds and removes.
void note_added(file_session& files, const std::string& path);
void note_removed(file_session& files, const std::string& path);

// "NAME: words" for a failed primitive.
failure sys_failure(const std::string& name, const sys_error& error);

}  // namespace lister
