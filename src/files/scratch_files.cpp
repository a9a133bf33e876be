#include "files/scratch_files.h"

#include "files/dos_names.h"

namespace lister {

result<std::string> pass_through_scratch(file_session& files, std::string_view name,
                                         std::string_view bytes) {
  platform& os = files.os;
  result<disk_name> named = resolve_dos_name(files, in_current_dir(name));
  if (!named.ok()) {
    return named.error.value();
  }
  const std::string& path = named.value.path;
  if (named.value.info.type == file_type::directory) {
    return failure{path + ": Is a directory"};
  }
  if (named.value.info.type != file_type::missing) {
    // Whatever another user left here, a link or a FIFO included, goes
    // unread and unwritten.
    if (const sys_status err = os.unlink(path); err && err->kind != sys_error::missing) {
      return sys_failure(path, *err);
    }
    note_removed(files, path);
  }
  const sys_result<file_handle> made = os.create_exclusive(path);
  if (made.error) {
    return sys_failure(path, *made.error);
  }
  os.remove_on_signal(path);
  files.scratch[std::string(name)] = path;
  note_added(files, path);
  sys_status err = os.write(made.value, bytes);
  sys_result<std::string> back;
  if (!err) {
    back = os.read_back(made.value);
    err = back.error;
  }
  os.close(made.value);
  if (err) {
    return sys_failure(path, *err);
  }
  return std::move(back.value);
}

status remove_scratch(file_session& files, std::string_view name) {
  const auto found = files.scratch.find(std::string(name));
  if (found == files.scratch.end()) {
    return std::nullopt;
  }
  const std::string path = found->second;
  files.scratch.erase(found);
  files.os.keep_on_signal(path);
  if (const sys_status err = files.os.unlink(path); err && err->kind != sys_error::missing) {
    return sys_failure(path, *err);
  }
  note_removed(files, path);
  return std::nullopt;
}

}  // namespace lister
