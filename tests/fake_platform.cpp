// SPDX-License-Identifier: MIT
#include "fake_platform.h"

#include <algorithm>

namespace lister {
namespace {

sys_error error(sys_error::kind_type kind, const char* words) { return sys_error{kind, words}; }

const sys_error no_such_file = error(sys_error::missing, "No such file or directory");

// Empty pieces between slashes are dropped, so "//box//a/" gives "box" and "a", and "/" gives an
// empty list. A trailing slash therefore makes no difference to locate.
std::vector<std::string> components(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string::npos) {
      end = path.size();
    }
    if (end > pos) {
      parts.push_back(path.substr(pos, end - pos));
    }
    pos = end + 1;
  }
  return parts;
}

// Locations spell the root as an empty string, so both "/box" and "" give "" here, while "/box/a"
// gives "/box".
std::string parent_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

}  // namespace

// put_dir adds just the name it is given, so /box needs its own call. Without it, locate would
// mark everything below as unreachable.
fake_platform::fake_platform() {
  put_dir("/box");
  put_dir("/box/system");
  put_dir(cwd);
}

// Rules are kept in the order added and are not used up by a match, so a failure repeats on every
// matching call.
void fake_platform::fail(const std::string& op, const std::string& path, const std::string& words,
                         sys_error::kind_type kind) {
  rules_.push_back(failure_rule{op, path, sys_error{kind, words}});
}

// The first matching rule wins. The rule's path is a substring test: "/box/a" also matches
// "/box/ab", and an empty path matches everything for that operation.
sys_status fake_platform::injected(const std::string& op, const std::string& path) const {
  for (const failure_rule& r : rules_) {
    if (r.op == op && path.find(r.path) != std::string::npos) {
      return r.error;
    }
  }
  return std::nullopt;
}

// This only prefixes the working directory. Dots, doubled slashes and links stay as written until
// locate walks the path.
std::string fake_platform::absolute(const std::string& path) const {
  if (!path.empty() && path.front() == '/') {
    return path;
  }
  return path.empty() ? cwd : cwd + "/" + path;
}

// Walks the path one component at a time and returns the spelling used as the key in names_, with
// links in the middle resolved. The last component need not exist, which lets the create and put
// methods use the result. If /box/l links to "system", "/box/l/x" becomes "/box/system/x".
fake_platform::location fake_platform::locate(const std::string& path, bool follow_last,
                                              int depth) const {
  const std::vector<std::string> parts = components(absolute(path));
  location at{std::string(), true, false};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    if (part == ".") {
      continue;
    }
    // Earlier links are already replaced by their targets here, so ".." goes to the parent of the
    // real directory, not of the link. At the root it stays at the root.
    if (part == "..") {
      at.path = parent_of(at.path);
      continue;
    }
    // The root is skipped because it has no entry in names_.
    if (!at.path.empty()) {
      const auto dir = names_.find(at.path);
      if (dir == names_.end() || dir->second->type != file_type::directory) {
        // The walk goes on so that callers still get a full path to log and to match rules
        // against, but no more links are followed and node_at will return null.
        at.reachable = false;
      }
    }
    const std::string next = at.path + "/" + part;
    const auto found = names_.find(next);
    const bool last = i + 1 == parts.size();
    // A link in last place is kept as itself unless follow_last is set, which is the difference
    // between lstat and stat.
    if (at.reachable && found != names_.end() && found->second->type == file_type::symlink &&
        (!last || follow_last)) {
      // Ends cycles such as a link to itself: each hop recurses one level deeper, and the call at
      // depth 40 gives up. Depth counts nesting, so separate links side by side in one path do not
      // add up.
      if (depth >= 40) {
        at.looped = true;
        return at;
      }
      const std::string& target = found->second->target;
      // A relative target starts from the directory holding the link, not from cwd. Links at the
      // end of the target are followed too, since a chain must resolve fully.
      location through =
          locate(target.front() == '/' ? target : at.path + "/" + target, true, depth + 1);
      // The caller gets the path where the target's walk failed; the components after this link
      // are not appended.
      if (through.looped || !through.reachable) {
        return through;
      }
      // A dangling link arrives here as well: its target's path is reachable but has no node.
      at.path = through.path;
      continue;
    }
    at.path = next;
  }
  return at;
}

// Null covers a missing name, an unreachable parent and a link loop alike, so a caller that must
// tell them apart has to look at the location itself.
std::shared_ptr<fake_platform::inode> fake_platform::node_at(const location& at) const {
  if (!at.reachable || at.looped) {
    return nullptr;
  }
  if (at.path.empty()) {
    // The root is made once and shared by all instances, as it is not stored in names_.
    static const auto root = [] {
      auto r = std::make_shared<inode>();
      r->type = file_type::directory;
      r->owner = 0;
      return r;
    }();
    return root;
  }
  const auto found = names_.find(at.path);
  return found == names_.end() ? nullptr : found->second;
}

// A null node gives a default file_info, not an error, so lstat and stat report a missing file as
// a success with empty info.
file_info fake_platform::info_of(const std::shared_ptr<inode>& node, const std::string& path) {
  file_info info;
  if (!node) {
    return info;
  }
  info.type = node->type;
  // Takes the text after the last slash. An unnamed file's label ends in a slash, so its spelled
  // name is empty.
  info.spelled = path.substr(path.rfind('/') + 1);
  info.size = node->type == file_type::symlink ? node->target.size() : node->bytes.size();
  info.mode = node->mode;
  info.owner = node->owner;
  info.group = node->group;
  info.device = 1;
  info.inode = node->number;
  return info;
}

// The group is set to the owner's number. Inode numbers count up and are not reused, so two names
// with the same number share one inode.
std::shared_ptr<fake_platform::inode> fake_platform::make_node(file_type type, std::uint32_t owner,
                                                               std::uint32_t mode) {
  auto node = std::make_shared<inode>();
  node->type = type;
  node->owner = owner;
  node->group = owner;
  node->mode = mode;
  node->number = next_inode_++;
  return node;
}

// The put methods write names_ directly: no log entry, no failure rules, no check of the parent.
// An existing name gets a new inode, while handles already open keep the old one.
void fake_platform::put_dir(const std::string& path, std::uint32_t owner, std::uint32_t mode) {
  names_[locate(path, false).path] = make_node(file_type::directory, owner, mode);
}

void fake_platform::put_file(const std::string& path, const std::string& bytes, std::uint32_t owner,
                             std::uint32_t mode) {
  auto node = make_node(file_type::regular, owner, mode);
  node->bytes = bytes;
  names_[locate(path, false).path] = node;
}

// The target is stored as given and resolved at lookup, so it may name something that does not
// exist yet. It must not be empty, because locate reads its first character.
void fake_platform::put_link(const std::string& path, const std::string& target,
                             std::uint32_t owner) {
  auto node = make_node(file_type::symlink, owner, 0777);
  node->target = target;
  names_[locate(path, false).path] = node;
}

void fake_platform::put_other(const std::string& path) {
  names_[locate(path, false).path] = make_node(file_type::other, uid, 0644);
}

// Both names share one inode, so writes, modes and locks show through either. A missing existing
// name makes at() throw before the new name is added.
void fake_platform::put_hard_link(const std::string& path, const std::string& existing) {
  names_[locate(path, false).path] = names_.at(locate(existing, false).path);
}

// Marks the inode, so try_lock reports busy for every handle on it, whichever hard link was
// opened. The path must exist or at() throws.
void fake_platform::hold(const std::string& path) {
  names_.at(locate(path, false).path)->held_elsewhere = true;
}

// Follows links. An empty file gives an empty string; nullopt means there is no regular file
// there.
std::optional<std::string> fake_platform::file(const std::string& path) const {
  const std::shared_ptr<inode> node = node_at(locate(path, true));
  if (!node || node->type != file_type::regular) {
    return std::nullopt;
  }
  return node->bytes;
}

file_info fake_platform::info(const std::string& path) const {
  const location at = locate(path, false);
  return info_of(node_at(at), at.path);
}

std::vector<std::string> fake_platform::names_in(const std::string& dir) const {
  // The added slash keeps "/boxer" out of a listing of "/box", and the second test below drops
  // deeper names such as "/box/a/b".
  const std::string prefix = locate(dir, true).path + "/";
  std::vector<std::string> out;
  for (const auto& [name, node] : names_) {
    if (name.compare(0, prefix.size(), prefix) == 0 &&
        name.find('/', prefix.size()) == std::string::npos) {
      out.push_back(name.substr(prefix.size()));
    }
  }
  return out;
}

// The prefix, seven characters with its space, must stay in step with what report() logs.
std::vector<std::string> fake_platform::reports() const {
  std::vector<std::string> out;
  for (const std::string& entry : log) {
    if (entry.rfind("report ", 0) == 0) {
      out.push_back(entry.substr(7));
    }
  }
  return out;
}

std::string fake_platform::program_dir(const std::string& /*argv0*/) { return home; }
std::uint32_t fake_platform::user() { return uid; }
std::uint32_t fake_platform::process_id() { return 4242; }
std::string fake_platform::current_dir() { return cwd; }
std::uint32_t fake_platform::new_file_mode() { return 0644; }

sys_result<file_info> fake_platform::lstat(const std::string& path) {
  sys_result<file_info> out;
  // The rule is matched against the path as asked for, before links are resolved, unlike read_file
  // and the create methods, which match the resolved path.
  if ((out.error = injected("lstat", absolute(path)))) {
    return out;
  }
  const location at = locate(path, false);
  out.value = info_of(node_at(at), at.path);
  return out;
}

// Consults no failure rules. A loop is an error, but a dangling link gives a default info.
sys_result<file_info> fake_platform::stat(const std::string& path) {
  sys_result<file_info> out;
  const location at = locate(path, true);
  if (at.looped) {
    out.error = error(sys_error::other, "Too many levels of symbolic links");
    return out;
  }
  out.value = info_of(node_at(at), at.path);
  return out;
}

sys_result<std::string> fake_platform::readlink(const std::string& path) {
  sys_result<std::string> out;
  const std::shared_ptr<inode> node = node_at(locate(path, false));
  if (!node) {
    out.error = no_such_file;
  } else if (node->type != file_type::symlink) {
    out.error = error(sys_error::other, "Invalid argument");
  } else {
    out.value = node->target;
  }
  return out;
}

sys_result<std::vector<std::string>> fake_platform::list_dir(const std::string& dir) {
  sys_result<std::vector<std::string>> out;
  if ((out.error = injected("list_dir", absolute(dir)))) {
    return out;
  }
  const std::shared_ptr<inode> node = node_at(locate(dir, true));
  if (!node || node->type != file_type::directory) {
    out.error = no_such_file;
    return out;
  }
  out.value = names_in(dir);
  std::reverse(out.value.begin(), out.value.end());  // the system promises no order
  return out;
}

// Logged before any check, so refused reads show up too. A link in last place is refused, not
// followed, as with O_NOFOLLOW.
sys_result<file_bytes> fake_platform::read_file(const std::string& path, start_rule start) {
  sys_result<file_bytes> out;
  const location at = locate(path, false);
  log.push_back("read " + at.path);
  if ((out.error = injected("read_file", at.path))) {
    return out;
  }
  const std::shared_ptr<inode> node = node_at(at);
  if (!node) {
    out.error = no_such_file;
  } else if (node->type == file_type::symlink) {
    out.error = error(sys_error::other, "Too many levels of symbolic links");
  } else if (node->type == file_type::directory) {
    out.error = error(sys_error::is_directory, "Is a directory");
  } else if (node->type != file_type::regular) {
    out.error = error(sys_error::not_regular, "Not a regular file");
  } else {
    out.value.info = info_of(node, at.path);
    out.value.length = node->bytes.size();
    // The callback picks the offset once the length is known: for 10 bytes and a start of 4, bytes
    // 4 to 9 are returned. A start at or past the end leaves bytes empty, and the test keeps
    // substr from throwing.
    out.value.start = start(out.value.length);
    if (out.value.start < out.value.length) {
      out.value.bytes = node->bytes.substr(static_cast<std::size_t>(out.value.start));
    }
  }
  return out;
}

// The new inode is held by handles_ alone, so it vanishes on close unless name_unnamed gives it a
// name first.
sys_result<file_handle> fake_platform::create_unnamed(const std::string& dir) {
  sys_result<file_handle> out;
  const location at = locate(dir, true);
  log.push_back("unnamed " + at.path);
  if (!unnamed_files) {
    out.error = error(sys_error::unsupported, "Operation not supported");
    return out;
  }
  if ((out.error = injected("create_unnamed", at.path))) {
    return out;
  }
  const std::shared_ptr<inode> parent = node_at(at);
  if (!parent || parent->type != file_type::directory) {
    out.error = no_such_file;
    return out;
  }
  out.value = next_handle_++;
  // The label is the directory plus a slash, so rules on the directory's path also hit later
  // writes to this handle.
  handles_[out.value] = open_file{make_node(file_type::regular, uid, 0600), at.path + "/"};
  return out;
}

sys_result<file_handle> fake_platform::create_exclusive(const std::string& path) {
  sys_result<file_handle> out;
  const location at = locate(path, false);
  log.push_back("create " + at.path);
  if ((out.error = injected("create_exclusive", at.path))) {
    return out;
  }
  // For a name directly under the root the parent is "", which node_at turns into the root inode.
  const std::shared_ptr<inode> parent = node_at(location{parent_of(at.path), at.reachable, false});
  if (!at.reachable || !parent || parent->type != file_type::directory) {
    out.error = no_such_file;
    return out;
  }
  // A link in last place counts as existing, even a dangling one.
  if (names_.count(at.path) != 0) {
    out.error = error(sys_error::exists, "File exists");
    return out;
  }
  auto node = make_node(file_type::regular, uid, 0600);
  names_[at.path] = node;
  out.value = next_handle_++;
  handles_[out.value] = open_file{node, at.path};
  return out;
}

sys_result<file_handle> fake_platform::open_existing(const std::string& path) {
  sys_result<file_handle> out;
  const location at = locate(path, false);
  const std::shared_ptr<inode> node = node_at(at);
  if (!node) {
    out.error = no_such_file;
  } else if (node->type != file_type::regular) {
    out.error = error(sys_error::other, "Too many levels of symbolic links");
  } else {
    out.value = next_handle_++;
    handles_[out.value] = open_file{node, at.path};
  }
  return out;
}

sys_result<file_info> fake_platform::handle_info(file_handle h) {
  sys_result<file_info> out;
  // For this and the other handle methods, at() throws if the handle is closed or unknown.
  const open_file& f = handles_.at(h);
  out.value = info_of(f.node, f.label);
  return out;
}

sys_status fake_platform::write(file_handle h, std::string_view bytes) {
  open_file& f = handles_.at(h);
  if (sys_status err = injected("write", f.label)) {
    return err;
  }
  // Handles have no position: bytes go at the end, so a file from open_existing keeps its old
  // content in front. An injected failure above leaves the content untouched.
  f.node->bytes.append(bytes);
  return std::nullopt;
}

sys_result<std::string> fake_platform::read_back(file_handle h) {
  sys_result<std::string> out;
  const open_file& f = handles_.at(h);
  if ((out.error = injected("read_back", f.label))) {
    return out;
  }
  out.value = f.node->bytes;
  return out;
}

sys_status fake_platform::set_owner(file_handle h, std::uint32_t owner, std::uint32_t group) {
  open_file& f = handles_.at(h);
  if (uid != 0) {
    return error(sys_error::not_permitted, "Operation not permitted");
  }
  f.node->owner = owner;
  f.node->group = group;
  return std::nullopt;
}

sys_status fake_platform::set_mode(file_handle h, std::uint32_t mode) {
  open_file& f = handles_.at(h);
  if (sys_status err = injected("set_mode", f.label)) {
    return err;
  }
  f.node->mode = mode;
  return std::nullopt;
}

// The lock lives on the inode, so a second handle on the same file gets busy, while the holder may
// lock again. A negative locked_by means free.
sys_status fake_platform::try_lock(file_handle h) {
  open_file& f = handles_.at(h);
  if (f.node->held_elsewhere || (f.node->locked_by >= 0 && f.node->locked_by != h)) {
    return error(sys_error::busy, "Resource temporarily unavailable");
  }
  f.node->locked_by = h;
  return std::nullopt;
}

sys_status fake_platform::name_unnamed(file_handle h, const std::string& path) {
  open_file& f = handles_.at(h);
  const location at = locate(path, false);
  log.push_back("name " + at.path);
  if (!nameable) {
    return error(sys_error::missing, "No such file or directory");  // no /proc
  }
  if (sys_status err = injected("name_unnamed", at.path)) {
    return err;
  }
  if (names_.count(at.path) != 0) {
    return error(sys_error::exists, "File exists");
  }
  // The inode now has both a name and an open handle, so closing keeps the file. The new label
  // makes later rules match the final path.
  names_[at.path] = f.node;
  f.label = at.path;
  return std::nullopt;
}

sys_status fake_platform::flush(file_handle h) { return injected("flush", handles_.at(h).label); }

// The handle must be open, as the lookup result is used unchecked. Only a lock held by this handle
// is released; one that lost try_lock leaves the holder's lock alone.
void fake_platform::close(file_handle h) {
  const auto found = handles_.find(h);
  if (found->second.node->locked_by == h) {
    found->second.node->locked_by = -1;
  }
  handles_.erase(found);
}

// Links in last place are moved or replaced themselves. Failure rules match the destination, not
// the source. Labels of open handles keep the old path.
sys_status fake_platform::rename(const std::string& from, const std::string& to) {
  const location a = locate(from, false);
  const location b = locate(to, false);
  log.push_back("rename " + a.path + " " + b.path);
  if (sys_status err = injected("rename", b.path)) {
    return err;
  }
  const auto source = names_.find(a.path);
  if (source == names_.end()) {
    return no_such_file;
  }
  if (const std::shared_ptr<inode> old = node_at(b); old && old->type == file_type::directory) {
    return error(sys_error::is_directory, "Is a directory");
  }
  // An existing file at the destination is replaced in one step; its inode lives on while another
  // name or an open handle refers to it.
  names_[b.path] = source->second;
  names_.erase(a.path);
  return std::nullopt;
}

// Removes one name. Hard links and open handles keep the inode and its bytes.
sys_status fake_platform::unlink(const std::string& path) {
  const location at = locate(path, false);
  log.push_back("unlink " + at.path);
  if (sys_status err = injected("unlink", at.path)) {
    return err;
  }
  const auto found = names_.find(at.path);
  if (!at.reachable || found == names_.end()) {
    return no_such_file;
  }
  if (found->second->type == file_type::directory) {
    return error(sys_error::is_directory, "Is a directory");
  }
  names_.erase(found);
  return std::nullopt;
}

// Changes no node; its effect is the log entry and any injected failure.
sys_status fake_platform::touch(const std::string& path) {
  const location at = locate(path, false);
  log.push_back("touch " + at.path);
  return injected("touch", at.path);
}

// Takes no lock and does not wait. The log shows the resolved directory, but rules match the
// unresolved absolute path.
sys_status fake_platform::lock_dir(const std::string& dir, int /*seconds*/) {
  log.push_back("lock " + locate(dir, true).path);
  return injected("lock_dir", absolute(dir));
}

// A counter, not a flag, so holds may nest and a balanced run ends at the value it began with.
void fake_platform::hold_signals() { ++signals_held; }

void fake_platform::release_signals() { --signals_held; }

void fake_platform::clear_screen() { log.emplace_back("clear"); }

void fake_platform::report(std::string_view line) { log.push_back("report " + std::string(line)); }

// The log gets a bare marker that fixes the order among other events, while the text itself
// gathers in output.
sys_status fake_platform::write_output(std::string_view text) {
  log.emplace_back("output");
  output += text;
  return std::nullopt;
}

}  // namespace lister
