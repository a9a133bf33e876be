#include "fake_platform.h"

namespace lister {

std::string fake_platform::program_dir(const std::string& /*argv0*/) { return home; }

void fake_platform::lock_current_dir() { log.emplace_back("lock"); }

void fake_platform::sweep_temporaries(const std::vector<std::string>& names) {
  std::string entry = "sweep";
  for (const std::string& name : names) {
    entry += " " + name;
  }
  log.push_back(entry);
}

result<file_data> fake_platform::read_file(const std::string& name, start_rule rule) {
  log.push_back("read " + name);
  result<file_data> out;
  if (auto fail = read_failures.find(name); fail != read_failures.end()) {
    out.error = failure{name + ": " + fail->second};
    return out;
  }
  const auto file = files.find(name);
  if (file == files.end()) {
    return out;
  }
  if (place_window(out.value, file->second.size(), rule) > 0) {
    out.value.bytes = file->second.substr(static_cast<std::size_t>(out.value.start));
  }
  return out;
}

status fake_platform::replace_file(const std::string& name, std::string_view bytes) {
  log.push_back("write " + name);
  if (auto fail = write_failures.find(name); fail != write_failures.end()) {
    return failure{name + ": " + fail->second};
  }
  files[name] = std::string(bytes);
  return std::nullopt;
}

status fake_platform::write_scratch_file(const std::string& name, std::string_view bytes) {
  return replace_file(name, bytes);
}

status fake_platform::remove_file(const std::string& name) {
  log.push_back("remove " + name);
  files.erase(name);
  return std::nullopt;
}

void fake_platform::clear_screen() { log.emplace_back("clear"); }

void fake_platform::report(std::string_view line) { log.push_back("report " + std::string(line)); }

status fake_platform::write_output(std::string_view text) {
  log.emplace_back("output");
  output += text;
  return std::nullopt;
}

std::vector<std::string> fake_platform::reports() const {
  std::vector<std::string> out;
  for (const std::string& entry : log) {
    if (entry.rfind("report ", 0) == 0) {
      out.push_back(entry.substr(7));
    }
  }
  return out;
}

}  // namespace lister
