// SPDX-License-Identifier: MIT
// Errors as values: what went wrong, and results that carry a value or that.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace lister {

// What went wrong, as "NAME: REASON".
struct failure {
  std::string message;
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

}  // namespace lister
