// SPDX-License-Identifier: MIT
// The beacon text: the line holding "Momenteel" gets the count of active
// messages, and the line after it becomes the waiting-mail line. The text
// is read as DOS text (CR dropped, Ctrl-Z ends it) and written as DOS text
// (CR LF line ends), a piece at a time: a text of any size costs a few
// pieces of memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "files/files.h"
#include "result.h"

namespace lister {

// At most `max` raw bytes of the old text from `offset`; fewer only at its end.
using beacon_reader = std::function<result<std::string>(std::uint64_t offset, std::size_t max)>;
using beacon_writer = std::function<status(std::string_view bytes)>;

constexpr std::size_t beacon_piece = std::size_t{64} * 1024;

// Writes the new text for the old one; whether a line held "Momenteel".
// Lines of up to `piece` characters are read once; longer ones are read
// again to be written. Whole lines that stay as they are go out in large
// runs, through `keep` (when given) where they stand at the same offset in
// both texts, so that a writer can take them as the old text's own bytes
// without comparing them again; everything else goes through `write`.
result<bool> rewrite_beacon(const beacon_reader& read, const beacon_writer& write,
                            int message_total, std::string_view mail_line,
                            std::size_t piece = beacon_piece, const beacon_writer& keep = {});

// The same on bytes in memory.
std::string rewrite_beacon_text(std::string_view raw, int message_total, std::string_view mail_line,
                                std::size_t piece = beacon_piece);

// Reads the beacon text `file` of `box`, as it was when found.
beacon_reader beacon_text_of(mailbox& box, const found_file& file);

// The phase: rewrites the beacon text. A missing beacon text becomes one
// without the lines; one that cannot be read is left as it is. A text
// without a line holding "Momenteel" adds a warning. A dry run (`plan`)
// only notes it.
status update_beacon(mailbox& box, int message_total, std::string_view mail_line,
                     std::vector<std::string>& warnings, write_plan* plan = nullptr);

}  // namespace lister
