// SPDX-License-Identifier: MIT
// The mailbox on the file systems DOS-era hosts share it on: a FAT image
// (made with mkfs.vfat, filled with mtools as a DOS host writes it, mounted
// with fusefat), an exFAT image (exfat-fuse, on a loop device) and a Samba
// share on the loopback address (a private smbd, mounted with smbnetfs).
// All run in user space, without a kernel module.
// Everything lives in a scratch directory, and is unmounted and stopped
// when the object goes, whether the test passed or not.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace lister_test {

struct command_result {
  int exit_status = -1;  // -1: did not run to its end
  std::string output;    // standard output and error, together
};

// Runs `argv` (the program found on PATH or in /usr/sbin, /sbin) with
// `env` added to the environment; a command still running after
// `deadline_seconds` is killed.
command_result run_command(const std::vector<std::string>& argv,
                           const std::vector<std::string>& env = {},
                           unsigned deadline_seconds = 120);

// Why FUSE file systems cannot be mounted here with `programs`, or
// nothing when they can.
std::optional<std::string> fuse_missing(const std::vector<std::string>& programs);

// A FAT image in `scratch` (a directory of the test's own).
class fat_disk {
 public:
  fat_disk(const std::string& scratch, unsigned kib);
  fat_disk(const fat_disk&) = delete;
  fat_disk& operator=(const fat_disk&) = delete;
  fat_disk(fat_disk&&) = delete;
  fat_disk& operator=(fat_disk&&) = delete;
  ~fat_disk();

  [[nodiscard]] const std::string& image() const { return image_; }
  [[nodiscard]] const std::string& mount_point() const { return mount_point_; }

  // As a DOS host writes them, on the unmounted image: `dos_path` with
  // backslashes, e.g. "SYSTEM\\BEACON.TXT".
  void put_dir(const std::string& dos_path) const;
  // Written `age` seconds ago (0: now).
  void put_file(const std::string& dos_path, const std::string& bytes, long age = 0) const;
  // What DOS tools read back from the unmounted image.
  [[nodiscard]] std::optional<std::string> type(const std::string& dos_path) const;
  // The names of a directory as `mdir` shows them: long names where an
  // entry has one, else the 8.3 name; without "." and "..", sorted.
  [[nodiscard]] std::vector<std::string> names(const std::string& dos_dir) const;
  // Free bytes on the image, as mtools counts them.
  [[nodiscard]] long long free_bytes() const;
  // fsck.fat -n: changes nothing, exit 0 when the file system is clean.
  [[nodiscard]] command_result check() const;

  // fusefat -o rw+, in the foreground of a child process; true once the
  // root directory shows `expect` (an entry put on the image).
  // With `user`, at `point` instead, mounted as that user's own (FUSE's
  // user_id), letting others in and caching no attributes.
  [[nodiscard]] bool mount(const std::string& expect, unsigned user = 0,
                           const std::string& point = "");
  // The fusefat process, while mounted.
  [[nodiscard]] pid_t driver() const { return driver_; }
  // fusermount -u, then waits for fusefat to end: the image is whole.
  [[nodiscard]] bool unmount();

 private:
  std::string image_;
  std::string mount_point_;
  std::string log_;
  pid_t driver_ = -1;
};

// An exFAT image in `scratch` on a loop device, mounted with exfat-fuse
// (which needs a block device): case-blind, and giving each spelling of a
// name its own inode, with its own cache.
class exfat_disk {
 public:
  exfat_disk(const std::string& scratch, unsigned mib);
  exfat_disk(const exfat_disk&) = delete;
  exfat_disk& operator=(const exfat_disk&) = delete;
  exfat_disk(exfat_disk&&) = delete;
  exfat_disk& operator=(exfat_disk&&) = delete;
  ~exfat_disk();

  [[nodiscard]] const std::string& mount_point() const { return mount_point_; }
  // Attaches the image and mounts it, letting others in (allow_other),
  // where they may write too when `others_write`; what went wrong, or "".
  [[nodiscard]] std::string mount(bool others_write = false);

 private:
  std::string image_;
  std::string mount_point_;
  unsigned mib_;
  std::string device_;
};

// A Samba share served on 127.0.0.1 by a private smbd, mounted through
// smbnetfs. The share's directory on the server side is `server_dir()`;
// through the mount it is `share_dir()`.
class smb_share {
 public:
  explicit smb_share(const std::string& scratch);
  smb_share(const smb_share&) = delete;
  smb_share& operator=(const smb_share&) = delete;
  smb_share(smb_share&&) = delete;
  smb_share& operator=(smb_share&&) = delete;
  ~smb_share();

  [[nodiscard]] const std::string& server_dir() const { return server_dir_; }
  [[nodiscard]] std::string share_dir() const;
  [[nodiscard]] unsigned port() const { return port_; }

  // Starts the server and mounts the share; true once `expect` (an entry
  // of the server's directory) shows through the mount. `share_lines`
  // go into the share's section of the server's configuration. What went
  // wrong is in `failure()`.
  [[nodiscard]] bool start(const std::string& expect, const std::string& share_lines = "");
  [[nodiscard]] bool stop();
  [[nodiscard]] std::string failure() const;

 private:
  std::string scratch_;
  std::string server_dir_;
  std::string mount_point_;
  unsigned port_ = 0;
  pid_t server_ = -1;
  pid_t client_ = -1;
  bool mounted_ = false;
};

// `source` mounted at `point` by root with bindfs, in the foreground of a
// child process, without allow_other: only root may enter, as sshfs mounts
// by default. Unmounted when the object goes.
class root_only_mount {
 public:
  root_only_mount(const std::string& source, const std::string& point, const std::string& log);
  root_only_mount(const root_only_mount&) = delete;
  root_only_mount& operator=(const root_only_mount&) = delete;
  root_only_mount(root_only_mount&&) = delete;
  root_only_mount& operator=(root_only_mount&&) = delete;
  ~root_only_mount();

  [[nodiscard]] bool mounted() const { return driver_ > 0; }

 private:
  std::string point_;
  pid_t driver_ = -1;
};

// Entries of `dir` that are temporaries of the program (".NAME.lister-…").
std::vector<std::string> temporaries_in(const std::vector<std::string>& names);

}  // namespace lister_test
