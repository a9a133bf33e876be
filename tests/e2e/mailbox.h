// A scratch mailbox for running the real program: a home directory holding
// the program (a symlink to the binary under test) and its "system"
// directory, and a separate working directory.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace lister_test {

struct run_output {
  int exit_status = -1;  // -1: killed by a signal
  std::string out;
  std::string err;
  unsigned long long bytes_read = 0;  // by read system calls, from /proc/PID/io
};

struct run_options {
  std::vector<std::string> args;        // after argv[0]
  std::optional<std::string> argv0;     // default: the program's path in the mailbox
  std::optional<std::string> path_env;  // PATH for the run; default: unset
  std::optional<std::string> cwd;       // default: the working directory
  long file_size_limit = -1;            // RLIMIT_FSIZE in bytes, -1: none
  std::optional<std::string> terminal;  // TERM, with standard output on a pseudo-terminal
  bool remove_cwd = false;              // the working directory is gone when the run starts
};

// A run that has been started and not yet waited for.
struct started_run {
  int pid = -1;
  std::string out_path;
  std::string err_path;
  int pty_main = -1;
};

class mailbox {
 public:
  mailbox();
  mailbox(const mailbox&) = delete;
  mailbox& operator=(const mailbox&) = delete;
  mailbox(mailbox&&) = delete;
  mailbox& operator=(mailbox&&) = delete;
  ~mailbox();

  [[nodiscard]] const std::string& root() const { return root_; }
  [[nodiscard]] std::string home() const { return root_ + "/box"; }
  [[nodiscard]] std::string work() const { return root_ + "/work"; }
  [[nodiscard]] std::string program() const { return home() + "/lister"; }

  [[nodiscard]] started_run start(const run_options& options) const;
  [[nodiscard]] static run_output finish(started_run& running);
  [[nodiscard]] run_output run(const run_options& options) const;
  [[nodiscard]] run_output run(std::vector<std::string> args = {}) const;

 private:
  std::string root_;
};

// The binary under test, from LISTER_UNDER_TEST.
std::string program_under_test();

void write_file(const std::string& path, const std::string& bytes);
std::optional<std::string> read_file(const std::string& path);
void make_dir(const std::string& path);
// The names in a directory, sorted, without "." and "..".
std::vector<std::string> list_dir(const std::string& path);

}  // namespace lister_test
