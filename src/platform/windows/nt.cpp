// SPDX-License-Identifier: MIT
#include "platform/windows/nt.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <cwchar>

// NOLINTNEXTLINE(readability-identifier-naming): the system's name
extern "C" NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE file, HANDLE event, PVOID apc, PVOID context,
                                               PIO_STATUS_BLOCK io, PVOID buffer, ULONG length,
                                               FILE_INFORMATION_CLASS kind, BOOLEAN single,
                                               PUNICODE_STRING name, BOOLEAN restart);

namespace lister::nt {
namespace {

UNICODE_STRING counted(std::wstring_view text) {
  const auto bytes = static_cast<USHORT>(text.size() * sizeof(wchar_t));
  return {bytes, bytes, const_cast<wchar_t*>(text.data())};  // NOLINT: the call only reads it
}

// Classes of newer systems (Windows 10 1709), with flags in place of a boolean; the headers'
// enumeration ends before them.
constexpr ULONG rename_ex = 65;
constexpr ULONG disposition_ex = 64;

// Where the file system or the system lacks the newer class.
bool older_needed(NTSTATUS s) {
  return s == static_cast<NTSTATUS>(0xC0000002L) || s == static_cast<NTSTATUS>(0xC0000003L) ||
         s == static_cast<NTSTATUS>(0xC000000DL) || s == static_cast<NTSTATUS>(0xC00000BBL);
}

template <typename Info>
NTSTATUS set(HANDLE file, ULONG number, Info* info, std::size_t size) {
  FILE_INFORMATION_CLASS kind{};
  std::memcpy(&kind, &number, sizeof kind);
  IO_STATUS_BLOCK io{};
  return ::NtSetInformationFile(file, &io, info, static_cast<ULONG>(size), kind);
}

// Whether the path the system knows `file` by still reaches it. Windows renames and removes
// the file a handle is open on; Wine renames and removes by the path it had when opened, which
// a move above it may have given to another's file, or to a link. Only looked at, never used.
bool still_there(HANDLE file) {
  std::wstring path(32768, L'\0');
  path.resize(::GetFinalPathNameByHandleW(file, path.data(), static_cast<DWORD>(path.size()),
                                          FILE_NAME_OPENED | VOLUME_NAME_DOS));
  if (path.empty() || path.size() >= 32768) {
    return true;  // a system that cannot name it acts on the handle
  }
  HANDLE h = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return ::GetLastError() == ERROR_ACCESS_DENIED;  // a way it may not look along
  }
  const bool same = id_of(h) == id_of(file);
  ::CloseHandle(h);
  return same;
}

}  // namespace

bool one_component(std::wstring_view name) {
  return !name.empty() && name != L"." && name != L".." &&
         std::none_of(name.begin(), name.end(), [](wchar_t c) {
           return c < 32 || std::wcschr(L"<>:\"/\\|?*", c) != nullptr;
         });
}

NTSTATUS open_at(HANDLE dir, std::wstring_view name, ACCESS_MASK access, ULONG share,
                 ULONG disposition, ULONG options, HANDLE& out) {
  out = INVALID_HANDLE_VALUE;
  if (!name.empty() && !one_component(name)) {
    return name_invalid;
  }
  UNICODE_STRING text = counted(name);
  OBJECT_ATTRIBUTES attributes{};
  attributes.Length = sizeof attributes;
  attributes.RootDirectory = dir;
  attributes.ObjectName = &text;
  attributes.Attributes = OBJ_CASE_INSENSITIVE;
  IO_STATUS_BLOCK io{};
  HANDLE h = nullptr;
  const NTSTATUS s = ::NtCreateFile(
      &h, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, share,
      disposition, options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  out = NT_SUCCESS(s) ? h : INVALID_HANDLE_VALUE;
  return s;
}

NTSTATUS list(HANDLE dir, std::wstring_view name, std::vector<listed>& out) {
  // A handle of its own: a directory handle keeps the first pattern it was asked with.
  HANDLE own = INVALID_HANDLE_VALUE;
  NTSTATUS s =
      open_at(dir, L"", FILE_LIST_DIRECTORY, share_all, FILE_OPEN, FILE_DIRECTORY_FILE, own);
  s = NT_SUCCESS(s) && id_of(own) != id_of(dir) ? file_invalid : s;  // as a file reopened on Wine
  std::vector<std::uint64_t> buffer(8192);                           // aligned as the entries need
  UNICODE_STRING pattern = counted(name);
  for (bool first = true; NT_SUCCESS(s); first = false) {
    IO_STATUS_BLOCK io{};
    s = NtQueryDirectoryFile(own, nullptr, nullptr, nullptr, &io, buffer.data(),
                             static_cast<ULONG>(buffer.size() * sizeof buffer[0]),
                             FileIdBothDirectoryInformation, FALSE,
                             name.empty() ? nullptr : &pattern, first ? TRUE : FALSE);
    const auto* at = reinterpret_cast<const unsigned char*>(buffer.data());  // NOLINT
    for (ULONG next = 1; NT_SUCCESS(s) && next != 0; at += next) {
      const auto* e = reinterpret_cast<const FILE_ID_BOTH_DIR_INFORMATION*>(at);  // NOLINT
      const std::wstring_view found(e->FileName, e->FileNameLength / sizeof(wchar_t));
      if (found != L"." && found != L"..") {
        out.push_back({std::wstring(found), e->FileAttributes, e->FileId.QuadPart});
      }
      next = e->NextEntryOffset;
    }
  }
  if (own != INVALID_HANDLE_VALUE) {
    ::NtClose(own);
  }
  const bool ended =
      s == static_cast<NTSTATUS>(0x80000006L) || (s == no_such_file && !name.empty());
  return ended ? 0 : s;  // at the end, or nothing matches
}

NTSTATUS rename_at(HANDLE file, HANDLE dir, std::wstring_view name) {
  if (!one_component(name)) {
    return name_invalid;
  }
  if (!still_there(file)) {
    return file_invalid;
  }
  const std::size_t bytes = offsetof(FILE_RENAME_INFORMATION, FileName) + name.size() * 2;
  std::vector<std::uint64_t> buffer(bytes / 8 + 1);  // aligned as the structure needs
  auto* info = reinterpret_cast<FILE_RENAME_INFORMATION*>(buffer.data());  // NOLINT
  info->RootDirectory = dir;
  info->FileNameLength = static_cast<ULONG>(name.size() * 2);
  std::memcpy(info->FileName, name.data(), name.size() * 2);
  // Replace, with POSIX semantics even a file another process holds open, and one kept read-only.
  const ULONG flags = 0x1U | 0x2U | 0x40U;
  std::memcpy(buffer.data(), &flags, sizeof flags);  // where the newer class keeps its flags
  const NTSTATUS s = set(file, rename_ex, info, bytes);
  if (!older_needed(s)) {
    return s;
  }
  buffer[0] = 0;
  info->ReplaceIfExists = TRUE;
  return set(file, FileRenameInformation + 0U, info, bytes);
}

NTSTATUS remove(HANDLE file) {
  if (!still_there(file)) {
    return file_invalid;
  }
  ULONG flags = 0x1U | 0x2U | 0x10U;  // delete, POSIX semantics, even when read-only
  const NTSTATUS s = set(file, disposition_ex, &flags, sizeof flags);
  if (!older_needed(s)) {
    return s;
  }
  FILE_DISPOSITION_INFORMATION plain{TRUE};
  return set(file, FileDispositionInformation + 0U, &plain, sizeof plain);
}

std::pair<LONGLONG, ULONG> id_of(HANDLE h) {
  FILE_INTERNAL_INFORMATION index{};
  struct {
    FILE_FS_VOLUME_INFORMATION info;
    wchar_t label[32];  // the longest a label is
  } volume{};
  IO_STATUS_BLOCK io{};
  ::NtQueryInformationFile(h, &io, &index, sizeof index, FileInternalInformation);
  ::NtQueryVolumeInformationFile(h, &io, &volume, sizeof volume, FileFsVolumeInformation);
  return {index.IndexNumber.QuadPart, volume.info.VolumeSerialNumber};
}

}  // namespace lister::nt
