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
  // The operation `op` (a method's name: "open_at", "read", "make_temp",
  // "write", "dress", "commit", "discard", "touch", "list", "read_link",
  // "may_write", "hold", "become", ...) fails with `error` where its name is
  // `name` (any name when empty). Handles are named after the entry or
  // temporary they were opened as; commit goes by the name it replaces.
  void fail(std::string op, std::string name, failure error) {
    faults_.push_back({std::move(op), std::move(name), std::move(error)});
  }
  void clear_faults() { faults_.clear(); }
  // Called before each operation, with its name and the name it acts on.
  std::function<void(const std::string& op, const std::string& name)> before;

  std::string program;                     // the program's directory, when set
  std::map<std::string, std::string> env;  // the only variables the run sees
  // The test's own files are root's, and the run is root's, whoever runs
  // the tests: a test that shows an entry as another user's, or the run as
  // a sysop's, sees the scratch directories around it as they are when
  // root runs the suite.
  std::string tests_own = real_->identity().user;
  identity_info id = as_root(real_->identity());  // who the run is; `user` changes by `become`
  std::string& user = id.user;
  std::vector<std::string>& system = id.system_owners;
  std::deque<std::uint64_t> randoms;            // used first, then the system's
  std::map<std::string, std::string> owner_of;  // an entry's owner, by its name, as the run sees it
  std::vector<std::string> unreadable;          // entries the run may not read, by name
  // The user whose FUSE mount an entry is, by its name; its daemon's owner stays.
  std::map<std::string, std::string> mounted_by;
  std::map<std::string, std::string> user_names;  // the only names of users the run knows
  std::vector<std::string> log;                   // "op name", in order
  std::vector<std::string> reported;              // lines on standard error
  std::string output_text;                        // standard output

  std::string program_dir(const std::string& argv0, std::string& how) override {
    if (program.empty()) {
      return real_->program_dir(argv0, how);
    }
    how = "argv[0]";
    return program;
  }
  std::string whole_path(const std::string& path) override { return real_->whole_path(path); }
  std::optional<std::string> environment(const char* name) override {
    const auto found = env.find(name);
    return found == env.end() ? std::nullopt : std::optional<std::string>(found->second);
  }
  identity_info identity() override {
    identity_info now = id;
    now.current_dir = real_->identity().current_dir;
    return now;
  }
  std::string user_name(const std::string& owner) override {
    const auto known = user_names.find(owner);
    return known == user_names.end() ? std::string() : known->second;
  }
  status become(const file_info& owner) override {
    LISTER_TRY(check("become", owner.owner));
    user = owner.owner;  // the test process stays as it is
    return std::nullopt;
  }
  std::uint64_t random64() override {
    if (randoms.empty()) {
      return real_->random64();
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
  result<entry> open_at(const handle& dir, const std::string& n) override {
    LISTER_TRY(check("open_at", n));
    const auto blind = opens_as.find(n);
    result<entry> out = real_->open_at(dir, blind == opens_as.end() ? n : blind->second);
    if (out.ok() && out.value.h && blind != opens_as.end()) {
      out.value.spelled = n;  // a case-blind disk answers by the name asked
      if (copy_per_spelling) {
        out.value.info.identity += "/" + n;
      }
    }
    name(out, n);
    return out;
  }
  result<handle> open_to_read(const handle& dir, const entry& e) override {
    LISTER_TRY(check("open_to_read", e.spelled));
    if (std::find(unreadable.begin(), unreadable.end(), e.spelled) != unreadable.end()) {
      return failure{failure::denied, "Permission denied"};
    }
    // Named as the entry's handle was opened: what it reads through.
    const std::string through = name_of(e.h);
    return named_handle(real_->open_to_read(dir, e), through.empty() ? e.spelled : through);
  }
  result<std::string> read_link(const handle& link) override {
    return faulted("read_link", name_of(link), [&] { return real_->read_link(link); });
  }
  result<std::vector<std::string>> list(const handle& dir) override {
    result<std::vector<std::string>> out =
        faulted("list", name_of(dir), [&] { return real_->list(dir); });
    if (out.ok() && order_list) {
      order_list(out.value);
    }
    return out;
  }
  result<file_bytes> read(const handle& file, std::uint64_t offset, std::size_t max) override {
    return faulted("read", name_of(file), [&] { return real_->read(file, offset, max); });
  }
  status may_write(const handle& h) override {
    return faulted("may_write", name_of(h), [&] { return real_->may_write(h); });
  }
  result<handle> make_temp(const handle& dir, const std::string& n) override {
    LISTER_TRY(check("make_temp", n));
    return named_handle(real_->make_temp(dir, n), n);
  }
  status write(const handle& temp, std::string_view bytes) override {
    return faulted("write", name_of(temp), [&] { return real_->write(temp, bytes); });
  }
  status dress(const handle& temp, const file_info* like) override {
    return faulted("dress", name_of(temp), [&] { return real_->dress(temp, like); });
  }
  status commit(const handle& dir, handle temp, const std::string& temp_name,
                const std::string& n) override {
    return faulted("commit", n, [&] { return real_->commit(dir, std::move(temp), temp_name, n); });
  }
  status discard(const handle& dir, handle temp, const std::string& n) override {
    return faulted("discard", n, [&] { return real_->discard(dir, std::move(temp), n); });
  }
  status touch(const handle& file) override {
    return faulted("touch", name_of(file), [&] { return real_->touch(file); });
  }
  result<handle> hold(const handle& dir, const entry& e) override {
    LISTER_TRY(check("hold", e.spelled));
    return named_handle(real_->hold(dir, e), e.spelled);
  }
  std::string read_mark(const handle& file, const std::string& n) override {
    return check("read_mark", name_of(file)) ? std::string() : real_->read_mark(file, n);
  }
  status write_mark(const handle& file, const std::string& n, const std::string& text) override {
    return faulted("write_mark", name_of(file), [&] { return real_->write_mark(file, n, text); });
  }
  void hold_signals(bool hold) override { real_->hold_signals(hold); }
  void clear_screen() override { log.emplace_back("clear"); }
  status output(int stream, std::string_view text) override {
    if (stream == 2) {
      log.emplace_back("report");
      text.remove_suffix(text.empty() || text.back() != '\n' ? 0 : 1);
      reported.emplace_back(text);
    } else {
      log.emplace_back("output");
      output_text.append(text);
    }
    return std::nullopt;
  }

 private:
  struct fault {
    std::string op;
    std::string name;
    failure error;
  };

  // Descriptors are numbers the system uses again: a name is set anew each
  // time one is opened.
  [[nodiscard]] std::string name_of(const handle& h) const {
    const auto found = names_.find(h.get());
    return found == names_.end() ? std::string() : found->second;
  }
  result<handle> named_handle(result<handle> opened, const std::string& n) {
    if (opened.ok()) {
      names_[opened.value.get()] = n;
    }
    return opened;
  }
  // A handle is known by the entry's own spelling, which on Windows may not
  // be the one asked for.
  void name(result<entry>& opened, const std::string& asked) {
    if (!opened.ok() || !opened.value.h) {
      return;
    }
    const std::string& n = opened.value.spelled.empty() ? asked : opened.value.spelled;
    names_[opened.value.h.get()] = n;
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
    } else if (id.unix_owners && opened.value.info.owner == tests_own) {
      opened.value.info.owner = "0";
    }
    if (const auto mount = mounted_by.find(asked); mount != mounted_by.end()) {
      opened.value.info.mounted_by = mount->second;
      opened.value.info.mount = "/mnt/" + asked;
    }
  }
  static identity_info as_root(identity_info real) {
    if (real.unix_owners) {
      real.user = "0";
    }
    return real;
  }
  // What `call` gives, unless a fault is set for `op` at `n`.
  template <typename Call>
  auto faulted(const std::string& op, const std::string& n, Call call) -> decltype(call()) {
    LISTER_TRY(check(op, n));
    return call();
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
  std::map<std::intptr_t, std::string> names_;

 public:
  // A case-blind disk: `open_at` of a name here opens the entry named by
  // the value instead, spelled as asked; `owner_of` goes by the name asked.
  std::map<std::string, std::string> opens_as;
  // With `opens_as`, each spelling opens a file of its own, as a FUSE disk's cache gives.
  bool copy_per_spelling = false;
  // Puts what `list` gives in the order a disk might list it.
  std::function<void(std::vector<std::string>& names)> order_list;
};

}  // namespace lister_test
