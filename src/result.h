// SPDX-License-Identifier: MIT
// Errors as values, one type for every layer: the platform fills in the
// kind and the system's words, the layers above put the name in front.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace lister {

struct failure {
  enum kind_type {
    exists,  // the kinds some caller tells apart; the rest are `other`
    denied,
    unsupported,
    other,
    // Why the mailbox did not open, for the advice: its directory cannot be
    // opened; it holds no "system" directory; ... but the current one does.
    no_home,
    not_a_mailbox,
    work_is_mailbox
  };
  kind_type kind = other;
  std::string message;  // the system's words, or "NAME: words" once named
};

// No value means success.
using status = std::optional<failure>;

// A value, or the failure that kept it from being made.
template <typename T>
struct result {
  T value{};
  status error;

  result() = default;
  result(T v) : value(std::move(v)) {}        // NOLINT(google-explicit-constructor)
  result(failure f) : error(std::move(f)) {}  // NOLINT(google-explicit-constructor)
  [[nodiscard]] bool ok() const { return !error; }
};

inline status failure_of(status s) { return s; }
template <typename T>
status failure_of(const result<T>& r) {
  return r.error;
}

}  // namespace lister

// Returns the failure of `step` (a status or a result) from the calling
// function, if it failed: every step of a file rule is checked alike.
// NOLINTNEXTLINE(cppcoreguidelines-macro-usage): a function cannot return for its caller
#define LISTER_TRY(step)                                               \
  do {                                                                 \
    if (::lister::status lister_failed = ::lister::failure_of(step)) { \
      return *std::move(lister_failed);                                \
    }                                                                  \
  } while (false)
