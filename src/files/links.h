// SPDX-License-Identifier: MIT
// Symbolic links in a shared mailbox: followed only when trusted.
#pragma once

#include "files/dos_names.h"
#include "files/file_session.h"
#include "platform/result.h"

namespace lister {

// Where `name` leads through its symbolic links: the path and what stands
// there, links not followed. A link is followed only when the running user
// or the owner of the directory that holds it owns it, at every hop.
result<disk_name> follow_links(file_session& files, const disk_name& name);

}  // namespace lister
