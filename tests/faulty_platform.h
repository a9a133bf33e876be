// SPDX-License-Identifier: MIT
// The real platform with faults on demand: an operation fails at a name,
// the run acts as another user, and the random part of temporary names is
// chosen by the test. Everything else goes to the system itself.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace lister_test {

using namespace lister;

class faulty_platform final : public platform {
  // First: the members below start from what it says.
  std::unique_ptr<platform> real_ = make_native_platform();

 public:
  // The operation `op` ("open_entry", "read_at", "create_temporary", "write",
  // "set_owner", "set_mode", "flush", "put_in_place", "remove", "touch",
  // "list_dir", "read_link", "lock_dir", "become") fails with `error` where
  // its name is `name` (any name when empty). Handles are named after the
  // entry or temporary they were opened as.
  void fail(std::string op, std::string name, failure error) {
    faults_.push_back({std::move(op), std::move(name), std::move(error)});
  }
  void clear_faults() { faults_.clear(); }
  // Called before each operation, with its name and the name it acts on.
  std::function<void(const std::string& op, const std::string& name)> before;

  std::string program;                     // the program's directory, when set
  std::map<std::string, std::string> env;  // the only variables the run sees
  std::string user = real_->running_user();
  std::vector<std::string> system = real_->system_owners();
  std::deque<std::uint64_t> randoms;            // used first, then the system's
  std::map<std::string, std::string> owner_of;  // an entry's owner, by its name, as the run sees it
  std::vector<std::string> unreadable;          // entries the run may not read, by name
  std::vector<std::string> log;                 // "op name", in order

  std::string program_dir(const std::string& argv0, std::string& how) override {
    if (program.empty()) {
      return real_->program_dir(argv0, how);
    }
    how = "argv[0]";
    return program;
  }
  std::optional<std::string> environment(const char* name) override {
    const auto found = env.find(name);
    return found == env.end() ? std::nullopt : std::optional<std::string>(found->second);
  }
  std::string running_user() override { return user; }
  std::vector<std::string> system_owners() override { return system; }
  // Names the test gives users; none for the rest, whatever this machine knows.
  std::string user_name(const std::string& owner) override {
    const auto known = user_names.find(owner);
    return known == user_names.end() ? std::string() : known->second;
  }
  std::map<std::string, std::string> user_names;
  status become(const file_info& owner) override {
    if (status err = check("become", owner.owner)) {
      return err;
    }
    user = owner.owner;  // the test process stays as it is
    return std::nullopt;
  }
  std::string current_dir() override { return real_->current_dir(); }
  bool unix_owners() override { return real_->unix_owners(); }
  std::uint32_t new_file_mode() override { return real_->new_file_mode(); }
  std::uint64_t random_number() override {
    if (randoms.empty()) {
      return real_->random_number();
    }
    const std::uint64_t r = randoms.front();
    randoms.pop_front();
    return r;
  }

  result<entry> open_dir(const std::string& path) override {
    result<entry> out = real_->open_dir(path);
    name(out, path);
    return out;
  }
  result<entry> open_entry(handle dir, const std::string& n) override {
    if (status err = check("open_entry", n)) {
      return *err;
    }
    result<entry> out = real_->open_entry(dir, n);
    name(out, n);
    return out;
  }
  result<std::string> read_link(handle link) override {
    if (status err = check("read_link", name_of(link))) {
      return *err;
    }
    return real_->read_link(link);
  }
  status check_writable(handle dir) override {
    if (status err = check("check_writable", name_of(dir))) {
      return err;
    }
    return real_->check_writable(dir);
  }
  result<handle> open_readable(handle dir, const entry& e) override {
    if (status err = check("open_readable", e.spelled)) {
      return *err;
    }
    result<handle> opened = real_->open_readable(dir, e);
    if (opened.ok()) {
      names_[opened.value] = e.spelled;
    }
    return opened;
  }
  result<std::vector<std::string>> lock_holders(handle dir) override {
    if (status err = check("lock_holders", name_of(dir))) {
      return *err;
    }
    return real_->lock_holders(dir);
  }
  result<std::vector<std::string>> list_dir(handle dir) override {
    if (status err = check("list_dir", name_of(dir))) {
      return *err;
    }
    return real_->list_dir(dir);
  }
  result<std::string> read_at(handle file, std::uint64_t offset, std::size_t max) override {
    if (status err = check("read_at", name_of(file))) {
      return *err;
    }
    return real_->read_at(file, offset, max);
  }
  result<handle> create_temporary(handle dir, const std::string& n) override {
    if (status err = check("create_temporary", n)) {
      return *err;
    }
    result<handle> out = real_->create_temporary(dir, n);
    if (out.ok()) {
      names_[out.value] = n;
    }
    return out;
  }
  status write(handle file, std::string_view bytes) override {
    if (status err = check("write", name_of(file))) {
      return err;
    }
    return real_->write(file, bytes);
  }
  status set_owner(handle file, std::uint32_t uid, std::uint32_t gid) override {
    if (status err = check("set_owner", name_of(file))) {
      return err;
    }
    return real_->set_owner(file, uid, gid);
  }
  status set_mode(handle file, std::uint32_t mode) override {
    if (status err = check("set_mode", name_of(file))) {
      return err;
    }
    return real_->set_mode(file, mode);
  }
  status flush(handle file) override {
    if (status err = check("flush", name_of(file))) {
      return err;
    }
    return real_->flush(file);
  }
  status put_in_place(handle dir, handle file, const std::string& from,
                      const std::string& to) override {
    if (status err = check("put_in_place", to)) {
      return err;
    }
    return real_->put_in_place(dir, file, from, to);
  }
  status remove(handle dir, handle file, const std::string& n) override {
    if (status err = check("remove", n)) {
      return err;
    }
    return real_->remove(dir, file, n);
  }
  status touch(handle file) override {
    if (status err = check("touch", name_of(file))) {
      return err;
    }
    return real_->touch(file);
  }
  status try_lock(handle file) override { return real_->try_lock(file); }
  void close(handle h) override {
    names_.erase(h);
    real_->close(h);
  }
  status lock_dir(handle dir, int seconds) override {
    if (status err = check("lock_dir", name_of(dir))) {
      return err;
    }
    return real_->lock_dir(dir, seconds);
  }
  void hold_signals() override { real_->hold_signals(); }
  void release_signals() override { real_->release_signals(); }
  void clear_screen() override { log.emplace_back("clear"); }
  void report(std::string_view line) override {
    log.emplace_back("report");
    reported.emplace_back(line);
  }
  status write_output(std::string_view text) override {
    log.emplace_back("output");
    output.append(text);
    return std::nullopt;
  }

  std::vector<std::string> reported;
  std::string output;

 private:
  struct fault {
    std::string op;
    std::string name;
    failure error;
  };

  [[nodiscard]] std::string name_of(handle h) const {
    const auto found = names_.find(h);
    return found == names_.end() ? std::string() : found->second;
  }
  // A handle is known by the entry's own spelling, which on Windows may not
  // be the one asked for.
  void name(result<entry>& opened, const std::string& asked) {
    if (opened.ok() && opened.value.h != no_handle) {
      const std::string& n = opened.value.spelled.empty() ? asked : opened.value.spelled;
      names_[opened.value.h] = n;
      auto owner = owner_of.find(asked);
      if (owner == owner_of.end()) {
        owner = owner_of.find(n);
      }
      if (owner == owner_of.end()) {  // a directory opened by its whole path
        std::string last = n;
        while (!last.empty() && (last.back() == '/' || last.back() == '\\')) {
          last.pop_back();
        }
        owner = owner_of.find(last.substr(last.find_last_of("/\\") + 1));
      }
      if (owner != owner_of.end()) {
        opened.value.info.owner = owner->second;
      }
      if (std::find(unreadable.begin(), unreadable.end(), n) != unreadable.end()) {
        opened.value.unreadable = failure{failure::denied, "Permission denied"};
      }
    }
  }
  // The fault for `op` at `n`, if one is set.
  status check(const std::string& op, const std::string& n) {
    log.push_back(op + " " + n);
    if (before) {
      before(op, n);
    }
    for (const fault& f : faults_) {
      if (f.op == op && (f.name.empty() || f.name == n)) {
        return f.error;
      }
    }
    return std::nullopt;
  }

  std::vector<fault> faults_;
  std::map<handle, std::string> names_;
};

}  // namespace lister_test
