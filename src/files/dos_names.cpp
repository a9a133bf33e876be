// SPDX-License-Identifier: MIT
// DOS names on a disk that may tell letter case apart, in a directory that
// others may write in: a planted variant never shadows the host's file.
#include <algorithm>
#include <vector>

#include "files/files.h"
#include "text/quote.h"
#include "text/text.h"

namespace lister {
namespace {

std::string upper_case(std::string text) {
  for (char& c : text) {
    c = to_upper_ascii(c);
  }
  return text;
}

// An untrusted variant is used only when it is what the name should be (a
// plain file, or a directory on the way); anything else a stranger put
// under another spelling (a link, a FIFO) is passed over, so that it never
// stops the job: the run makes its own file.
bool may_stand_in(const entry& e, file_type wanted) {
  return e.info.type == wanted && !is_hard_linked(e.info);
}

}  // namespace

result<entry> find_variant(mailbox& box, const handle& dir, const std::string& name,
                           file_type wanted, std::vector<std::string>* passed_over) {
  platform& os = *box.os;
  std::vector<std::string> untrusted;   // seen and not trusted, in the order met
  std::vector<std::string> candidates;  // strangers' entries that could stand in
  std::vector<std::string> seen;        // their files: two spellings may be one
  entry fallback;                       // the first of them, or nothing
  const auto passing = [&](entry found) {
    if (passed_over != nullptr) {
      for (const std::string& n : untrusted) {
        if (n != found.spelled) {
          passed_over->push_back(n);
        }
      }
    }
    return result<entry>(std::move(found));
  };
  // Whether `e` is the one; else it is noted, and kept when it may stand
  // in (at the exact name, whatever it is).
  const auto trusted_or_noted = [&](entry& e, bool exact) {
    if (e.info.type == file_type::missing) {
      return false;
    }
    if (is_trusted(box, e.info.owner) && !is_hard_linked(e.info)) {
      return true;
    }
    untrusted.push_back(e.spelled);
    if (may_stand_in(e, wanted) &&
        std::find(seen.begin(), seen.end(), e.info.identity) == seen.end()) {
      seen.push_back(e.info.identity);
      candidates.push_back(e.spelled);
    }
    if (fallback.info.type == file_type::missing && (exact || may_stand_in(e, wanted))) {
      fallback = std::move(e);
    }
    return false;
  };
  // Exact, then all capitals as a DOS host writes them (the first variant
  // in byte order): found without reading the whole directory.
  const std::string upper = upper_case(name);
  std::vector<std::string> tried{name};
  if (upper != name) {
    tried.push_back(upper);
  }
  for (const std::string& n : tried) {
    result<entry> e = os.open_at(&dir, n);
    LISTER_TRY(e);
    if (trusted_or_noted(e.value, n == name)) {
      return passing(std::move(e.value));
    }
  }
  // The other variants, in byte order; an unreadable directory has none.
  result<std::vector<std::string>> listed = os.list(dir);
  std::vector<std::string> variants;
  for (const std::string& n : listed.value) {
    if (equals_ignoring_case(n, name) && std::find(tried.begin(), tried.end(), n) == tried.end()) {
      variants.push_back(n);
    }
  }
  std::sort(variants.begin(), variants.end());
  for (const std::string& n : variants) {
    result<entry> other = os.open_at(&dir, n);
    if (other.ok() && trusted_or_noted(other.value, false)) {
      return passing(std::move(other.value));
    }  // else gone since it was listed, or noted
  }
  // Taking one of several strangers' entries would be a guess that any of
  // them can steer.
  if (candidates.size() > 1) {
    std::string listed_names;
    for (const std::string& n : candidates) {
      listed_names += ' ';
      listed_names += quote_name(n);
    }
    return failure{failure::other,
                   "refused: " + std::to_string(candidates.size()) +
                       " variants of other users and none of the mailbox's owner:" + listed_names +
                       " (give the right one to the owner, or remove the others)"};
  }
  return passing(std::move(fallback));
}

}  // namespace lister
