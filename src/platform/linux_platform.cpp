#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "platform/linux_parts.h"
#include "platform/native_platform.h"

namespace lister {

file_descriptor::~file_descriptor() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

int file_descriptor::close() {
  const int rc = ::close(fd_);
  fd_ = -1;
  return rc == 0 ? 0 : errno;
}

int file_descriptor::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

failure system_failure(const std::string& name, int error_number) {
  return failure{name + ": " + std::strerror(error_number)};
}

bool is_missing(int error_number) { return error_number == ENOENT || error_number == ENOTDIR; }

std::string parent_dir(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

linux_platform::~linux_platform() {
  if (lock_fd_ >= 0) {
    ::close(lock_fd_);
  }
}

std::string linux_platform::program_dir(const std::string& argv0) {
  return find_program_dir(argv0);
}

void linux_platform::lock_current_dir() {
  // Runs that share a working directory share its temporary files: one at a
  // time. Where the directory cannot be opened or locked, go on without.
  file_descriptor dir(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) {
    return;
  }
  int rc = 0;
  do {
    rc = ::flock(dir.get(), LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) {
    lock_fd_ = dir.release();  // held until the program ends
  }
}

void linux_platform::sweep_temporaries(const std::vector<std::string>& names) {
  sweep_stale_temporaries(names, dirs_);
}

result<file_data> linux_platform::read_file(const std::string& name, start_rule rule) {
  result<file_data> out;
  const native_name native = resolve_dos_name(name, dirs_);
  file_descriptor fd(::open(native.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) {
    if (!is_missing(errno)) {
      out.error = system_failure(native.path, errno);
    }
    return out;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    out.error = system_failure(native.path, errno);
    return out;
  }
  if (S_ISDIR(st.st_mode)) {
    out.error = system_failure(native.path, EISDIR);
    return out;
  }
  if (!S_ISREG(st.st_mode)) {
    out.error = failure{native.path + ": Not a regular file"};
    return out;
  }
  const std::uint64_t to_read =
      place_window(out.value, static_cast<std::uint64_t>(st.st_size), rule);
  if (to_read == 0) {
    return out;
  }
  try {
    out.value.bytes.resize(static_cast<std::size_t>(to_read));
  } catch (const std::bad_alloc&) {
    out.error = system_failure(native.path, ENOMEM);  // a file larger than memory
    return out;
  }
  std::size_t done = 0;
  while (done < out.value.bytes.size()) {
    const ssize_t n =
        ::pread(fd.get(), out.value.bytes.data() + done, out.value.bytes.size() - done,
                static_cast<off_t>(out.value.start + done));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      out.error = system_failure(native.path, errno);
      return out;
    }
    if (n == 0) {
      break;  // cut short while we read: take what is there
    }
    done += static_cast<std::size_t>(n);
  }
  out.value.bytes.resize(done);
  return out;
}

status linux_platform::replace_file(const std::string& name, std::string_view bytes) {
  return replace_atomically(name, bytes, dirs_);
}

status linux_platform::write_scratch_file(const std::string& name, std::string_view bytes) {
  const native_name native = resolve_dos_name(name, dirs_);
  file_descriptor fd(::open(native.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.get() < 0) {
    return system_failure(native.path, errno);
  }
  dirs_.note_added(native.path);
  const bool written = write_all(fd.get(), bytes);
  const int write_error = errno;
  if (const int close_error = fd.close(); !written || close_error != 0) {
    return system_failure(native.path, written ? close_error : write_error);
  }
  return std::nullopt;
}

status linux_platform::remove_file(const std::string& name) {
  const native_name native = resolve_dos_name(name, dirs_);
  if (!native.exists) {
    return std::nullopt;
  }
  if (::unlink(native.path.c_str()) != 0 && !is_missing(errno)) {
    return system_failure(native.path, errno);
  }
  dirs_.note_removed(native.path);
  return std::nullopt;
}

void linux_platform::clear_screen() { clear_terminal(); }

status linux_platform::write_output(std::string_view text) {
  if (!write_all(STDOUT_FILENO, text)) {
    return system_failure("standard output", errno);
  }
  return std::nullopt;
}

void linux_platform::report(std::string_view line) {
  std::string text(line);
  text += '\n';
  (void)write_all(STDERR_FILENO, text);
}

}  // namespace lister

namespace lister {

std::vector<std::string> native_arguments(int argc, char** argv) { return {argv, argv + argc}; }

}  // namespace lister
