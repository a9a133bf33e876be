// SPDX-License-Identifier: MIT
#include "files/replace.h"

#include "files/dos_names.h"
#include "files/leftovers.h"
#include "files/links.h"

namespace lister {
namespace {

constexpr int max_serial = 100;

std::uint64_t from_the_start(std::uint64_t /*length*/) { return 0; }

// True when the file at `at` holds `bytes` already: replacing it would
// change nothing but cost the file system a flush.
bool holds_exactly(file_session& files, const disk_name& at, std::string_view bytes,
                   const file_bytes* read_before) {
  if (at.info.size != bytes.size()) {
    return false;
  }
  if (read_before != nullptr && read_before->start == 0 &&
      read_before->info.device == at.info.device && read_before->info.inode == at.info.inode &&
      read_before->length == at.info.size) {
    return read_before->bytes == bytes;
  }
  const sys_result<file_bytes> now = files.os.read_file(at.path, from_the_start);
  return !now.error && now.value.length == bytes.size() && now.value.bytes == bytes;
}

// A temporary being written: its handle, and its name once it has one.
struct temporary {
  file_handle handle = -1;
  std::string path;
};

// A named temporary: the fallback where a file cannot be made unnamed.
sys_result<temporary> create_named(file_session& files, const std::string& dir,
                                   const std::string& base) {
  platform& os = files.os;
  sys_result<temporary> out;
  for (int serial = 0; serial < max_serial; ++serial) {
    const std::string path = temporary_name(dir, base, os.process_id(), serial);
    const sys_result<file_handle> made = os.create_exclusive(path);
    if (made.error && made.error->kind == sys_error::exists) {
      continue;
    }
    if (made.error) {
      out.error = made.error;
      return out;
    }
    (void)os.try_lock(made.value);  // a sweep now sees it live
    out.value = temporary{made.value, path};
    return out;
  }
  out.error = sys_error{sys_error::exists, "File exists"};
  return out;
}

// Gives an unnamed temporary its name; `unsupported` when the system cannot.
sys_status name_temporary(file_session& files, temporary& temp, const std::string& dir,
                          const std::string& base) {
  platform& os = files.os;
  (void)os.try_lock(temp.handle);  // held before the name exists
  for (int serial = 0; serial < max_serial; ++serial) {
    const std::string path = temporary_name(dir, base, os.process_id(), serial);
    const sys_status err = os.name_unnamed(temp.handle, path);
    if (!err) {
      temp.path = path;
      return std::nullopt;
    }
    if (err->kind != sys_error::exists) {
      return sys_error{sys_error::unsupported, err->words};
    }
  }
  return sys_error{sys_error::exists, "File exists"};
}

// Content, owner and mode of the new file.
sys_status fill(file_session& files, file_handle h, std::string_view bytes, const file_info* old) {
  platform& os = files.os;
  if (sys_status err = os.write(h, bytes)) {
    return err;
  }
  if (old != nullptr) {
    // Keep the owner the sysop gave the file; only root may change it,
    // and only root needs to.
    const sys_result<file_info> made = os.handle_info(h);
    if (!made.error && (made.value.owner != old->owner || made.value.group != old->group)) {
      if (sys_status err = os.set_owner(h, old->owner, old->group);
          err && err->kind != sys_error::not_permitted) {
        return err;
      }
    }
  }
  return os.set_mode(h, old != nullptr ? old->mode : os.new_file_mode());
}

void discard(file_session& files, const temporary& temp) {
  if (!temp.path.empty()) {
    (void)files.os.unlink(temp.path);
  }
  files.os.close(temp.handle);
}

// Signals wait while a temporary exists: a run they end leaves none.
struct signal_hold {
  explicit signal_hold(platform& system) : os(system) { os.hold_signals(); }
  signal_hold(const signal_hold&) = delete;
  signal_hold& operator=(const signal_hold&) = delete;
  signal_hold(signal_hold&&) = delete;
  signal_hold& operator=(signal_hold&&) = delete;
  ~signal_hold() { os.release_signals(); }
  platform& os;
};

// Writes the temporary beside `target` and renames it over the target.
sys_status write_and_rename(file_session& files, const disk_name& target, std::string_view bytes) {
  platform& os = files.os;
  const signal_hold held(os);
  const std::string dir = parent_dir(target.path);
  const std::string base = target.path.substr(dir.size());
  const file_info* old = target.info.type == file_type::regular ? &target.info : nullptr;

  temporary temp;
  sys_status err;
  // Unnamed first: a run killed while writing it leaves nothing.
  if (const sys_result<file_handle> unnamed = os.create_unnamed(dir); !unnamed.error) {
    temp.handle = unnamed.value;
    err = fill(files, temp.handle, bytes, old);
    if (!err) {
      err = name_temporary(files, temp, dir, base);
      if (err && err->kind == sys_error::unsupported) {
        os.close(temp.handle);  // no /proc, or not allowed: name it from the start
        temp = temporary{};
        err.reset();
      }
    }
    if (err) {
      discard(files, temp);
      return err;
    }
  }
  if (temp.handle < 0) {
    sys_result<temporary> named = create_named(files, dir, base);
    if (named.error) {
      return named.error;
    }
    temp = named.value;
    if ((err = fill(files, temp.handle, bytes, old))) {
      discard(files, temp);
      return err;
    }
  }
  err = os.flush(temp.handle);
  if (!err) {
    err = os.rename(temp.path, target.path);
  }
  if (err) {
    discard(files, temp);
    return err;
  }
  os.close(temp.handle);  // the lock goes with it, once the name has gone
  note_removed(files, temp.path);
  note_added(files, target.path);
  return std::nullopt;
}

}  // namespace

status replace_file(file_session& files, const mailbox_file& file, std::string_view bytes,
                    const file_bytes* read_before) {
  result<disk_name> named = resolve_dos_name(files, file);
  if (!named.ok()) {
    return named.error;
  }
  result<disk_name> target = follow_links(files, named.value);
  if (!target.ok()) {
    return target.error;
  }
  const disk_name& at = target.value;
  if (at.info.type == file_type::directory) {
    return failure{named.value.path + ": Is a directory"};
  }
  if (at.info.type != file_type::regular && at.info.type != file_type::missing) {
    return failure{named.value.path + ": Not a regular file"};
  }
  // Unchanged: left in place, but dated now, so that its age shows the job
  // still runs. Where the run may not set the time, it writes the file.
  if (at.info.type == file_type::regular && holds_exactly(files, at, bytes, read_before) &&
      !files.os.touch(at.path)) {
    return std::nullopt;
  }
  if (at.path == named.value.path) {
    // Leftovers are looked for where the name itself lies, never through
    // a link into someone else's directory.
    const std::string dir = parent_dir(at.path);
    sweep_leftovers(files, dir, at.path.substr(dir.size()));
  }
  if (sys_status err = write_and_rename(files, at, bytes)) {
    return sys_failure(named.value.path, *err);
  }
  return std::nullopt;
}

}  // namespace lister
