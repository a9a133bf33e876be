// SPDX-License-Identifier: MIT
// An in-memory file system behind the platform's primitives: directories,
// files, symbolic links, owners and modes, unnamed files, locks held by
// other runs, and failures on demand; with a log of what was done.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace lister {

class fake_platform final : public platform {
 public:
  fake_platform();

  std::string home = "/box/";  // what program_dir answers
  std::string cwd = "/work";   // relative paths lie here
  std::uint32_t uid = 1000;    // the running user
  std::uint32_t gid = 1000;
  bool unnamed_files = true;  // create_unnamed works
  bool nameable = true;       // name_unnamed works (false: no /proc)
  std::string output;         // what went to standard output
  // "lock DIR", "read PATH", "create PATH", "unnamed DIR", "name PATH",
  // "rename FROM TO", "unlink PATH", "touch PATH", "clear", "report LINE", "output"
  std::vector<std::string> log;
  int signals_held = 0;  // holds not yet released

  // A failure of primitive `op` (its name in platform.h) wherever the path
  // it works on (a handle's: the one it was made for) contains `path`.
  void fail(const std::string& op, const std::string& path, const std::string& words,
            sys_error::kind_type kind = sys_error::other);

  // Setting the scene; paths are made absolute against `cwd`.
  void put_dir(const std::string& path, std::uint32_t owner = 1000, std::uint32_t mode = 0755);
  void put_file(const std::string& path, const std::string& bytes, std::uint32_t owner = 1000,
                std::uint32_t mode = 0644);
  void put_link(const std::string& path, const std::string& target, std::uint32_t owner = 1000);
  void put_other(const std::string& path);  // a FIFO or a device
  // A second name for the same file.
  void put_hard_link(const std::string& path, const std::string& existing);
  // The file at `path` is held by a live run.
  void hold(const std::string& path);

  // What is there: the bytes of the regular file `path` leads to.
  [[nodiscard]] std::optional<std::string> file(const std::string& path) const;
  [[nodiscard]] file_info info(const std::string& path) const;  // links not followed
  // Every name under `dir` (direct entries), sorted.
  [[nodiscard]] std::vector<std::string> names_in(const std::string& dir) const;
  [[nodiscard]] std::vector<std::string> reports() const;
  [[nodiscard]] std::size_t open_handles() const { return handles_.size(); }

  std::string program_dir(const std::string& argv0) override;
  std::uint32_t user() override;
  std::uint32_t process_id() override;
  std::string current_dir() override;
  std::uint32_t new_file_mode() override;
  sys_result<file_info> lstat(const std::string& path) override;
  sys_result<file_info> stat(const std::string& path) override;
  sys_result<std::string> readlink(const std::string& path) override;
  sys_result<std::vector<std::string>> list_dir(const std::string& dir) override;
  sys_result<file_bytes> read_file(const std::string& path, start_rule start) override;
  sys_result<file_handle> create_unnamed(const std::string& dir) override;
  sys_result<file_handle> create_exclusive(const std::string& path) override;
  sys_result<file_handle> open_existing(const std::string& path) override;
  sys_result<file_info> handle_info(file_handle h) override;
  sys_status write(file_handle h, std::string_view bytes) override;
  sys_result<std::string> read_back(file_handle h) override;
  sys_status set_owner(file_handle h, std::uint32_t owner, std::uint32_t group) override;
  sys_status set_mode(file_handle h, std::uint32_t mode) override;
  sys_status try_lock(file_handle h) override;
  sys_status name_unnamed(file_handle h, const std::string& path) override;
  sys_status flush(file_handle h) override;
  void close(file_handle h) override;
  sys_status rename(const std::string& from, const std::string& to) override;
  sys_status unlink(const std::string& path) override;
  sys_status touch(const std::string& path) override;
  sys_status lock_dir(const std::string& dir, int seconds) override;
  void hold_signals() override;
  void release_signals() override;
  void clear_screen() override;
  void report(std::string_view line) override;
  sys_status write_output(std::string_view text) override;

 private:
  struct inode {
    file_type type = file_type::regular;
    std::string bytes;   // a file's content
    std::string target;  // a link's
    std::uint32_t owner = 1000;
    std::uint32_t group = 1000;
    std::uint32_t mode = 0644;
    std::uint64_t number = 0;
    bool held_elsewhere = false;
    file_handle locked_by = -1;
  };
  struct open_file {
    std::shared_ptr<inode> node;
    std::string label;  // the path it was made for
  };
  // Where a path leads: the absolute entry, and whether its directories exist.
  struct location {
    std::string path;
    bool reachable = true;
    bool looped = false;
  };

  [[nodiscard]] std::string absolute(const std::string& path) const;
  [[nodiscard]] location locate(const std::string& path, bool follow_last, int depth = 0) const;
  [[nodiscard]] std::shared_ptr<inode> node_at(const location& at) const;
  [[nodiscard]] static file_info info_of(const std::shared_ptr<inode>& node,
                                         const std::string& path);
  std::shared_ptr<inode> make_node(file_type type, std::uint32_t owner, std::uint32_t mode);
  [[nodiscard]] sys_status injected(const std::string& op, const std::string& path) const;

  std::map<std::string, std::shared_ptr<inode>> names_;  // absolute path: the file
  std::map<file_handle, open_file> handles_;
  struct failure_rule {
    std::string op;
    std::string path;
    sys_error error;
  };
  std::vector<failure_rule> rules_;
  std::uint64_t next_inode_ = 1;
  file_handle next_handle_ = 3;
};

}  // namespace lister
