// SPDX-License-Identifier: MIT
// Text of bounded length held in place: rows of the message list keep the
// widths of the host's 80-byte buffers without a heap allocation each.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace lister {

template <std::size_t Capacity>
class fixed_text {
 public:
  fixed_text() {}  // NOLINT(modernize-use-equals-default): keeps data_ unset
  explicit fixed_text(std::string_view text) { append(text); }

  // Appends as much of `text` as fits; the rest is dropped.
  void append(std::string_view text) {
    const std::size_t n = std::min(text.size(), Capacity - size_);
    if (n == 0) {
      return;  // an empty view may hold no pointer at all
    }
    std::memcpy(data_.data() + size_, text.data(), n);
    size_ += n;
  }
  void append(std::size_t count, char c) {
    const std::size_t n = std::min(count, Capacity - size_);
    std::memset(data_.data() + size_, c, n);
    size_ += n;
  }
  void push_back(char c) { append(1, c); }

  [[nodiscard]] std::string_view view() const { return {data_.data(), size_}; }
  [[nodiscard]] std::size_t size() const { return size_; }

  friend bool operator==(const fixed_text& a, const fixed_text& b) { return a.view() == b.view(); }
  friend bool operator!=(const fixed_text& a, const fixed_text& b) { return !(a == b); }

 private:
  // Bytes past size_ are never read: left unset, as rows are made by the hundred.
  std::array<char, Capacity> data_;  // NOLINT(cppcoreguidelines-pro-type-member-init)
  std::size_t size_ = 0;
};

}  // namespace lister
