// SPDX-License-Identifier: MIT
// DOS text mode over raw bytes held in memory. On reading, a CR byte is
// dropped and a Ctrl-Z byte ends the data; on writing, LF becomes CR LF.
// Positioning a DOS stream clears its end state, so every read that starts
// at a fresh offset sees the data again up to the next Ctrl-Z.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lister {

constexpr char carriage_return = '\r';
constexpr char ctrl_z = '\x1a';

// Reads at most `max_chars` characters from raw offset `pos`, stopping after
// a LF (kept) or at the end of the data. Advances `pos` past the raw bytes
// used. Delivers nothing when the data has already ended.
std::optional<std::string> read_line_limited(std::string_view raw, std::size_t& pos,
                                             std::size_t max_chars);

// The whole stream as a text-mode reader sees it.
std::string decode_dos_text(std::string_view raw);

// The bytes a text-mode writer puts on disk for `text`.
std::string encode_dos_text(std::string_view text);
void append_dos_text(std::string& out, std::string_view text);

}  // namespace lister
