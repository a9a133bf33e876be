// SPDX-License-Identifier: MIT
// DOS names on a disk that may tell letter case apart, in a directory that
// others may write in: a planted variant never shadows the host's file.
#include <algorithm>
#include <iterator>
#include <vector>

#include "files/resolve.h"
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

bool trusted_entry(const mailbox& box, const entry& e) {
  return e.info.type != file_type::missing && is_trusted(box, e.info.owner) &&
         !is_hard_linked(e.info);
}

// An untrusted variant is used only when it is what the name should be (a
// plain file, or a directory on the way); anything else a stranger put
// under another spelling (a link, a FIFO) is passed over, so that it never
// stops the job: the run makes its own file.
bool may_stand_in(const entry& e, file_type wanted) {
  return e.info.type == wanted && !is_hard_linked(e.info);
}

// The name as `dir` spells it, for `name` that opened: a case-blind disk
// (FAT, SMB) opens BEACON.TXT as beacon.txt, and the replacement must keep
// the host's spelling. Where the listing lacks `name`, the one entry that
// matches it ignoring case is the one the disk opened.
std::string spelling_on_disk(platform& os, handle dir, const std::string& name) {
  const result<std::vector<std::string>> listed = os.list_dir(dir);
  if (!listed.ok() ||
      std::find(listed.value.begin(), listed.value.end(), name) != listed.value.end()) {
    return name;
  }
  std::vector<std::string> matches;
  std::copy_if(listed.value.begin(), listed.value.end(), std::back_inserter(matches),
               [&name](const std::string& n) { return equals_ignoring_case(n, name); });
  return matches.size() == 1 ? matches.front() : name;
}

}  // namespace

result<entry> find_variant(mailbox& box, handle dir, const std::string& name, file_type wanted,
                           std::vector<std::string>* passed_over) {
  platform& os = *box.os;
  std::vector<std::string> untrusted;  // seen and not trusted, in the order met
  const auto passing = [&](result<entry> found) {
    if (passed_over != nullptr && found.ok()) {
      for (const std::string& n : untrusted) {
        if (n != found.value.spelled) {
          passed_over->push_back(n);
        }
      }
    }
    return found;
  };
  // Exact, then all capitals as a DOS host writes them (the first variant
  // in byte order): found without reading the whole directory.
  result<entry> exact = os.open_entry(dir, name);
  if (exact.ok() && exact.value.info.type != file_type::missing) {
    exact.value.spelled = spelling_on_disk(os, dir, name);
  }
  if (!exact.ok() || trusted_entry(box, exact.value)) {
    return exact;
  }
  entry fallback = std::move(exact.value);  // untrusted, or missing
  std::vector<std::string> candidates;      // strangers' entries that could stand in
  std::vector<std::string> seen;            // their files: two spellings may be one
  const auto candidate = [&](const entry& e) {
    if (may_stand_in(e, wanted) &&
        std::find(seen.begin(), seen.end(), e.info.identity) == seen.end()) {
      seen.push_back(e.info.identity);
      candidates.push_back(e.spelled);
    }
  };
  if (fallback.info.type != file_type::missing) {
    untrusted.push_back(fallback.spelled);
  }
  candidate(fallback);
  const std::string upper = upper_case(name);
  std::vector<std::string> tried{name};
  if (upper != name) {
    result<entry> capitals = os.open_entry(dir, upper);
    if (!capitals.ok()) {
      os.close(fallback.h);
      return capitals;
    }
    if (trusted_entry(box, capitals.value)) {
      os.close(fallback.h);
      return passing(capitals);
    }
    if (capitals.value.info.type != file_type::missing) {
      untrusted.push_back(capitals.value.spelled);
    }
    candidate(capitals.value);
    if (fallback.info.type == file_type::missing && may_stand_in(capitals.value, wanted)) {
      fallback = std::move(capitals.value);
    } else {
      os.close(capitals.value.h);
    }
    tried.push_back(upper);
  }
  // The other variants, in byte order; an unreadable directory has none.
  result<std::vector<std::string>> listed = os.list_dir(dir);
  std::vector<std::string> variants;
  for (const std::string& n : listed.value) {
    if (equals_ignoring_case(n, name) && std::find(tried.begin(), tried.end(), n) == tried.end()) {
      variants.push_back(n);
    }
  }
  std::sort(variants.begin(), variants.end());
  for (const std::string& n : variants) {
    result<entry> other = os.open_entry(dir, n);
    if (!other.ok() || other.value.info.type == file_type::missing) {
      continue;  // gone since it was listed
    }
    if (trusted_entry(box, other.value)) {
      os.close(fallback.h);
      return passing(other);
    }
    untrusted.push_back(other.value.spelled);
    candidate(other.value);
    if (fallback.info.type == file_type::missing && may_stand_in(other.value, wanted)) {
      fallback = std::move(other.value);
    } else {
      os.close(other.value.h);
    }
  }
  // Taking one of several strangers' entries would be a guess that any of
  // them can steer.
  if (candidates.size() > 1) {
    os.close(fallback.h);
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
  return passing(fallback);
}

}  // namespace lister
