// SPDX-License-Identifier: MIT
// Native calls beneath Win32 that open, rename and remove relative to a directory handle: no
// path is rebuilt, so what a held directory reaches stays so when anything above it moves.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <winternl.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lister::nt {

constexpr NTSTATUS access_denied = static_cast<NTSTATUS>(0xC0000022L);
constexpr NTSTATUS no_such_file = static_cast<NTSTATUS>(0xC000000FL);
constexpr NTSTATUS name_invalid = static_cast<NTSTATUS>(0xC0000033L);
constexpr NTSTATUS file_invalid = static_cast<NTSTATUS>(0xC0000098L);

constexpr ULONG share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Whether `name` names one entry: no separator, stream, wildcard, "." or "..".
bool one_component(std::wstring_view name);

// Opens the entry `name` of `dir` (empty: what `dir` is open on, once more) as itself: a
// reparse point is opened, not followed. Not one component: name_invalid.
NTSTATUS open_at(HANDLE dir, std::wstring_view name, ACCESS_MASK access, ULONG share,
                 ULONG disposition, ULONG options, HANDLE& out);

struct listed {
  std::wstring name;  // as the directory spells it
  ULONG attributes = 0;
  LONGLONG id = 0;  // the file's index on its volume
};

// The entries of `dir` whose names match `name` as the file system compares them (empty: all
// of them, without "." and ".."), read through a handle of its own.
NTSTATUS list(HANDLE dir, std::wstring_view name, std::vector<listed>& out);

// Gives `file` (opened with DELETE) the name `name` in `dir`, over a file standing there.
// This and `remove` refuse (file_invalid) where the system would act on another file: Wine acts
// by the path a file had when it was opened.
NTSTATUS rename_at(HANDLE file, HANDLE dir, std::wstring_view name);

// Takes the name of `file` (opened with DELETE) away: at once where the file system has POSIX
// semantics, else when its last handle closes.
NTSTATUS remove(HANDLE file);

// What tells one file from another: its index, and its volume's serial number.
std::pair<LONGLONG, ULONG> id_of(HANDLE h);

// The Win32 error code for `status`.
inline DWORD error_of(NTSTATUS status) { return ::RtlNtStatusToDosError(status); }

}  // namespace lister::nt
