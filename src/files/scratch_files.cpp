// SPDX-License-Identifier: MIT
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
  // Whatever another user left here, a link or a FIFO included, goes
  // unread and unwritten; one who keeps putting things back is outlasted
  // a few times, then reported.
  os.hold_signals();  // released when the file is removed again
  sys_result<file_handle> made;
  bool there = named.value.info.type != file_type::missing;
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (there) {
      if (const sys_status err = os.unlink(path); err && err->kind != sys_error::missing) {
        os.release_signals();
        return sys_failure(path, *err);
      }
      note_removed(files, path);
    }
    made = os.create_exclusive(path);
    there = made.error && made.error->kind == sys_error::exists;
    if (!there) {
      break;
    }
  }
  if (made.error) {
    os.release_signals();
    return sys_failure(path, *made.error);
  }
  files.scratch[std::string(name)] = {path, os.handle_info(made.value).value};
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
  const std::string path = found->second.path;
  const file_info made = found->second.made;
  files.scratch.erase(found);
  status err;
  // Only what the run made: someone may have put a file of theirs there since.
  const sys_result<file_info> now = files.os.lstat(path);
  if (!now.error && now.value.type == file_type::regular && now.value.device == made.device &&
      now.value.inode == made.inode) {
    if (const sys_status gone = files.os.unlink(path); gone && gone->kind != sys_error::missing) {
      err = sys_failure(path, *gone);
    } else {
      note_removed(files, path);
    }
  }
  files.os.release_signals();  // the name is gone: a waiting signal may end the run now
  return err;
}

}  // namespace lister
