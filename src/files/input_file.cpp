// SPDX-License-Identifier: MIT
#include "files/input_file.h"

#include "files/dos_names.h"
#include "files/links.h"

namespace lister {

result<input_file> read_input(file_session& files, const mailbox_file& file, start_rule rule) {
  result<disk_name> named = resolve_dos_name(files, file);
  if (!named.ok()) {
    return named.error.value();
  }
  result<disk_name> target = follow_links(files, named.value);
  if (!target.ok()) {
    return target.error.value();
  }
  input_file out;
  if (target.value.info.type == file_type::missing) {
    return out;
  }
  sys_result<file_bytes> read = files.os.read_file(target.value.path, rule);
  if (read.error) {
    if (read.error->kind == sys_error::missing) {
      return out;  // gone since we looked
    }
    return sys_failure(named.value.path, *read.error);
  }
  out.found = true;
  out.data = std::move(read.value);
  return out;
}

}  // namespace lister
