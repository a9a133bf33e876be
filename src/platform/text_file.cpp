#include "platform/text_file.h"

#include "text/text_mode.h"

namespace lister {

result<text_content> read_text_file(platform& os, const std::string& name) {
  result<file_data> raw = os.read_file(name, [](std::uint64_t) -> std::uint64_t { return 0; });
  result<text_content> out;
  out.error = std::move(raw.error);
  out.value.found = raw.value.found;
  out.value.length = raw.value.length;
  out.value.text = decode_dos_text(raw.value.bytes);
  return out;
}

status write_text_file(platform& os, const std::string& name, std::string_view text) {
  return os.replace_file(name, encode_dos_text(text));
}

status write_scratch_text_file(platform& os, const std::string& name, std::string_view text) {
  return os.write_scratch_file(name, encode_dos_text(text));
}

}  // namespace lister
