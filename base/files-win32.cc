/*
 * Does the file-system work with wide Win32 calls. A path first goes through extended_path(),
 * which makes it absolute and gives it the prefix that lifts the length limit; the paths handed
 * back are built from the caller's own form or have the prefix taken off again. Listings and
 * recursive removal share one loop over a folder's entries. Error codes from GetLastError() are
 * wrapped by windows_error() so that callers can compare them with std::errc, and they have to be
 * fetched before the next call, such as closing a handle, can overwrite them.
 */
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <string>

#include "base/files.h"
#include "base/win32_paths.h"
#include "base/win32_text.h"

// libstdc++'s std::filesystem under MinGW goes through the C runtime's
// narrow-limit calls: past MAX_PATH its listing can return another folder's
// entries. Everything here calls the wide Win32 functions on extended-length
// paths instead.
namespace brisquel {
namespace {

namespace fs = std::filesystem;

// Gives Win32 error codes their own category, because their numbers mean something else than errno
// values.
class windows_category final : public std::error_category {
 public:
  const char* name() const noexcept override { return "windows"; }
  std::string message(int ev) const override {
    return windows_error_text(static_cast<unsigned long>(ev));
  }
  // Makes comparisons with std::errc work: ERROR_FILE_EXISTS and ERROR_ALREADY_EXISTS both equal
  // std::errc::file_exists. A code not listed here stays in this category and matches no std::errc
  // value.
  std::error_condition default_error_condition(int ev) const noexcept override {
    switch (static_cast<DWORD>(ev)) {
      case ERROR_ACCESS_DENIED:
        return std::errc::permission_denied;
      case ERROR_FILE_EXISTS:
      case ERROR_ALREADY_EXISTS:
        return std::errc::file_exists;
      case ERROR_FILE_NOT_FOUND:
      case ERROR_PATH_NOT_FOUND:
        return std::errc::no_such_file_or_directory;
      case ERROR_DISK_FULL:
      case ERROR_HANDLE_DISK_FULL:
        return std::errc::no_space_on_device;
    }
    return {ev, *this};
  }
};

bool starts_with(const std::wstring& s, const wchar_t* prefix) {
  // Searching backwards from position 0 tests that one position only, not the whole string.
  return s.rfind(prefix, 0) == 0;
}

// Symbolic links and junctions; other reparse points (cloud placeholders,
// deduplicated files) are the files and folders they look like.
bool is_link_tag(DWORD attributes, DWORD tag) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
         (tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT);
}

sys::file_kind kind_from_attributes(DWORD attributes) {
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? sys::file_kind::folder
                                                      : sys::file_kind::regular;
}

// Opening the name follows links to the end, where the target's own
// attributes are read.
sys::file_kind followed_kind(const std::wstring& extended) {
  // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder. Asking for the attributes
  // alone, with all sharing allowed, gets along with others who have the file open.
  HANDLE h = ::CreateFileW(
      extended.c_str(), FILE_READ_ATTRIBUTES,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  // A link whose target is gone fails here and so counts as none.
  if (h == INVALID_HANDLE_VALUE) return sys::file_kind::none;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = ::GetFileInformationByHandle(h, &info) != 0;
  ::CloseHandle(h);
  return ok ? kind_from_attributes(info.dwFileAttributes)
            : sys::file_kind::none;
}

sys::file_kind kind_at(const std::wstring& extended, DWORD attributes) {
  // Only a reparse point costs an open; for the rest the attributes at hand are enough.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    return followed_kind(extended);
  return kind_from_attributes(attributes);
}

std::wstring child_of(const std::wstring& extended_folder,
                      const wchar_t* name) {
  std::wstring out = extended_folder;
  // A drive's root already ends in a backslash and must not get a second one, as extended paths
  // are not tidied up by the system.
  if (!out.empty() && out.back() != L'\\') out += L'\\';
  return out + name;
}

bool is_dot_entry(const wchar_t* name) {
  // A name such as ".git" is kept: its second character is neither the end nor a dot.
  return name[0] == L'.' &&
         (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

// Calls `each` with every entry of the folder but "." and "..", in listing
// order. Returns the error that ended the listing early, 0 when none did.
template <typename F>
DWORD for_each_entry(const std::wstring& extended_folder, F each) {
  WIN32_FIND_DATAW data{};
  // FindExInfoBasic leaves out the short 8.3 names, which nothing here uses.
  HANDLE find = ::FindFirstFileExW(child_of(extended_folder, L"*").c_str(),
                                   FindExInfoBasic, &data,
                                   FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) {
    // A drive's empty root has no "." to find.
    const DWORD err = ::GetLastError();
    return err == ERROR_FILE_NOT_FOUND ? 0 : err;
  }
  do {
    if (!is_dot_entry(data.cFileName)) each(data);
  } while (::FindNextFileW(find, &data));
  // Fetched before FindClose() can change it. ERROR_NO_MORE_FILES is the normal end of a listing.
  const DWORD err = ::GetLastError();
  ::FindClose(find);
  return err == ERROR_NO_MORE_FILES ? 0 : err;
}

// Removes depth first, as RemoveDirectoryW takes only empty folders. Failures are passed over: an
// entry that stays makes the removal of its folder fail, and so of the folders above it, while the
// entries beside it still go.
void remove_extended(const std::wstring& extended) {
  const DWORD attributes = ::GetFileAttributesW(extended.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  // A link to a folder carries the directory attribute too; removing it
  // removes the link alone.
  const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // Broader than is_link_tag(): no reparse point of any kind is descended into.
  const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if (folder && !link)
    for_each_entry(extended, [&](const WIN32_FIND_DATAW& data) {
      remove_extended(child_of(extended, data.cFileName));
    });
  // DeleteFileW refuses a file marked read-only, so the mark is taken off first.
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0)
    ::SetFileAttributesW(extended.c_str(),
                         attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
  if (folder)
    ::RemoveDirectoryW(extended.c_str());
  else
    ::DeleteFileW(extended.c_str());
}

// The form GetFinalPathNameByHandleW gives, back in the one users know.
std::wstring without_extended_prefix(const std::wstring& w) {
  // The prefix has 8 characters: \\?\UNC\server\share becomes \\server\share.
  if (starts_with(w, L"\\\\?\\UNC\\")) return L"\\\\" + w.substr(8);
  // \\?\C:\x becomes C:\x. Other forms, such as a volume named by its GUID, keep the prefix,
  // without which they would name nothing. The size test guards the look at w[5].
  if (starts_with(w, L"\\\\?\\") && w.size() >= 6 && w[5] == L':')
    return w.substr(4);
  return w;
}

}  // namespace

std::error_code windows_error(unsigned long code) {
  // One object for the whole program, because error codes compare their categories by address.
  static const windows_category category;
  return {static_cast<int>(code), category};
}

std::wstring extended_path(const fs::path& p) {
  const std::wstring& w = p.native();
  // An empty path, and one that already has a prefix of this kind, goes on unchanged.
  if (w.empty() || starts_with(w, L"\\\\?\\") || starts_with(w, L"\\\\.\\") ||
      starts_with(w, L"\\??\\"))
    return w;
  // Asked with no buffer, the call returns the size needed with the closing null; the second call
  // returns the length without it.
  DWORD size = ::GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  if (size == 0) return w;
  std::wstring full(size, L'\0');
  DWORD n = ::GetFullPathNameW(w.c_str(), size, full.data(), nullptr);
  // A result that does not fit means the path grew between the calls, as when the current folder
  // changed. The path is then used as given, and whatever is wrong with it shows in the caller's
  // own call.
  if (n == 0 || n >= size) return w;
  full.resize(n);
  // A device name such as NUL comes back as \\.\NUL and must stay so.
  if (starts_with(full, L"\\\\?\\") || starts_with(full, L"\\\\.\\"))
    return full;
  // \\server\share becomes \\?\UNC\server\share, with its two leading backslashes dropped.
  if (starts_with(full, L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

namespace sys {

file_kind kind_of(const fs::path& p) {
  const std::wstring extended = extended_path(p);
  const DWORD attributes = ::GetFileAttributesW(extended.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return file_kind::none;
  // The attributes are those of a link itself, so kind_at() still has to look at its target.
  return kind_at(extended, attributes);
}

std::optional<std::uint64_t> file_size(const fs::path& p) {
  // Refuses folders first; if the file vanishes after this look, the open below fails and the
  // answer is none as well.
  if (kind_of(p) != file_kind::regular) return std::nullopt;
  // Opened for its attributes only, which follows a link to its target and
  // shares the file with every other user of it.
  const HANDLE file =
      ::CreateFileW(extended_path(p).c_str(), FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  LARGE_INTEGER size{};
  const bool ok = ::GetFileSizeEx(file, &size) != 0;
  ::CloseHandle(file);
  if (!ok || size.QuadPart < 0) return std::nullopt;
  return static_cast<std::uint64_t>(size.QuadPart);
}

bool anything_at(const fs::path& p) {
  // Does not follow a link, so one with a missing target still has attributes.
  return ::GetFileAttributesW(extended_path(p).c_str()) !=
         INVALID_FILE_ATTRIBUTES;
}

std::vector<folder_entry> list_folder(const fs::path& folder) {
  std::error_code ec;
  return list_folder(folder, ec);
}

std::vector<folder_entry> list_folder(const fs::path& folder,
                                      std::error_code& ec) {
  std::vector<folder_entry> entries;
  const std::wstring extended = extended_path(folder);
  const DWORD err = for_each_entry(extended, [&](const WIN32_FIND_DATAW& data) {
    folder_entry e;
    // Joined to the folder as the caller wrote it; the extended form serves only the lookup of the
    // kind.
    e.path = folder / data.cFileName;
    // dwReserved0 holds a reparse tag only when the attribute says so, which is_link_tag() checks
    // first.
    e.is_link = is_link_tag(data.dwFileAttributes, data.dwReserved0);
    e.kind = kind_at(child_of(extended, data.cFileName), data.dwFileAttributes);
    entries.push_back(std::move(e));
  });
  ec = err == 0 ? std::error_code() : windows_error(err);
  return entries;
}

std::vector<fs::path> entry_names(const fs::path& folder) {
  std::vector<fs::path> names;
  // An error that ends the listing is dropped here, and the names found before it are returned.
  for_each_entry(extended_path(folder), [&](const WIN32_FIND_DATAW& data) {
    names.emplace_back(data.cFileName);
  });
  return names;
}

file_at look_at(const fs::path& p) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(extended_path(p).c_str(), GetFileExInfoStandard,
                              &data))
    return {};
  // Tested before the folder attribute, which a link to a folder carries too.
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    return {file_kind::other, 0};
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return {file_kind::folder, 0};
  // Widened before the shift, since moving a 32-bit value by 32 is undefined. A high part of 1 and
  // a low part of 5 make 4294967301.
  return {file_kind::regular,
          (static_cast<std::uintmax_t>(data.nFileSizeHigh) << 32) |
              data.nFileSizeLow};
}

std::error_code make_folder(const fs::path& p) {
  const std::wstring extended = extended_path(p);
  if (::CreateDirectoryW(extended.c_str(), nullptr)) return {};
  const DWORD err = ::GetLastError();
  // The same code is given for a file at the name, so the kind decides. Creating first and asking
  // afterwards leaves no gap between a check and the creation. A link to a folder is accepted, as
  // kind_of() follows it.
  if (err == ERROR_ALREADY_EXISTS && kind_of(p) == file_kind::folder) return {};
  return windows_error(err);
}

void remove_tree(const fs::path& p) { remove_extended(extended_path(p)); }

fs::path resolved_path(const fs::path& p, std::error_code& ec) {
  // Opening follows the links, and the handle is then asked for the name of what was reached.
  HANDLE h = ::CreateFileW(
      extended_path(p).c_str(), FILE_READ_ATTRIBUTES,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    ec = windows_error(::GetLastError());
    return {};
  }
  std::wstring out(MAX_PATH, L'\0');
  DWORD n = 0;
  for (;;) {
    n = ::GetFinalPathNameByHandleW(
        h, out.data(), static_cast<DWORD>(out.size()), FILE_NAME_NORMALIZED);
    // A result that fits is the length without the closing null, hence below the buffer's size;
    // otherwise it is the size needed. For a path of 300 characters the first round gives 301, the
    // buffer grows to 302 and the second gives 300.
    if (n == 0 || n < out.size()) break;
    out.resize(n + 1);
  }
  ::CloseHandle(h);
  ec.clear();
  // Wine answers only up to MAX_PATH (ERROR_MORE_DATA past it); the file
  // is there, so its normalized full path names it.
  if (n == 0) return without_extended_prefix(extended_path(p));
  out.resize(n);
  return without_extended_prefix(out);
}

// 100-nanosecond intervals from 1601-01-01 to 1970-01-01.
constexpr std::int64_t unix_epoch_in_file_time = 116444736000000000;

file_facts facts_of(const fs::path& p, std::error_code& ec) {
  // Opening the name follows links to the file itself.
  HANDLE h = ::CreateFileW(
      extended_path(p).c_str(), FILE_READ_ATTRIBUTES,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    ec = windows_error(::GetLastError());
    return {};
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = ::GetFileInformationByHandle(h, &info) != 0;
  // Kept now, because CloseHandle() may replace it.
  const DWORD err = ::GetLastError();
  ::CloseHandle(h);
  if (!ok) {
    ec = windows_error(err);
    return {};
  }
  ec.clear();
  const std::int64_t written =
      (static_cast<std::int64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
      info.ftLastWriteTime.dwLowDateTime;
  // File times count in steps of 100 ns: 116444736010000000 is 10000000 steps past 1970, which
  // makes 1000000000 ns, one second.
  return {(static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) |
              info.nFileSizeLow,
          (written - unix_epoch_in_file_time) * 100};
}

file_reader::file_reader(const fs::path& p, std::error_code& ec) {
  // Sharing of writes and deletion lets others go on writing, renaming or removing the file. On
  // failure handle_ stays -1, which read() and the destructor check.
  HANDLE h =
      ::CreateFileW(extended_path(p).c_str(), GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    ec = windows_error(::GetLastError());
    return;
  }
  ec.clear();
  handle_ = reinterpret_cast<std::intptr_t>(h);
}

file_reader::~file_reader() {
  if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

std::size_t file_reader::read(std::span<std::uint8_t> buffer,
                              std::error_code& ec) {
  ec.clear();
  if (handle_ == -1) return 0;
  DWORD n = 0;
  // ReadFile takes a 32-bit count. Without the cap a buffer of exactly 4 GiB would ask for 0
  // bytes, and the answer would look like the end of the file.
  const DWORD wanted =
      static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
  if (!::ReadFile(reinterpret_cast<HANDLE>(handle_), buffer.data(), wanted, &n,
                  nullptr)) {
    ec = windows_error(::GetLastError());
    return 0;
  }
  return n;
}

std::error_code write_new_file(const fs::path& p, std::string_view bytes) {
  const std::wstring extended = extended_path(p);
  // CREATE_NEW fails on anything at the name, a link included.
  HANDLE h = ::CreateFileW(extended.c_str(), GENERIC_WRITE, 0, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return windows_error(::GetLastError());
  DWORD err = 0;
  while (!bytes.empty() && err == 0) {
    DWORD n = 0;
    // The same cap as for reading; the loop writes what is left, so 3 GiB take at least three
    // calls.
    const DWORD wanted =
        static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    if (::WriteFile(h, bytes.data(), wanted, &n, nullptr))
      bytes.remove_prefix(n);
    else
      err = ::GetLastError();
  }
  // Closed before the deletion below, which the handle would block because it was opened without
  // any sharing. The first error is the one reported.
  if (!::CloseHandle(h) && err == 0) err = ::GetLastError();
  if (err == 0) return {};
  ::DeleteFileW(extended.c_str());
  return windows_error(err);
}

}  // namespace sys
}  // namespace brisquel
