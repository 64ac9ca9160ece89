#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h:
#include <aclapi.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/interrupt.h"
#include "base/log.h"
#include "base/system.h"
#include "base/text.h"
#include "base/win32_paths.h"
#include "base/win32_text.h"

namespace brisquel {
namespace {

bool write_all(HANDLE h, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD chunk = static_cast<DWORD>(bytes.size() > 0x10000000 ? 0x10000000
                                                               : bytes.size());
    DWORD written = 0;
    if (!::WriteFile(h, bytes.data(), chunk, &written, nullptr) || written == 0)
      return false;
    bytes.remove_prefix(written);
  }
  return true;
}

sys::append_result write_and_close(HANDLE h, std::string_view bytes) {
  sys::append_result r{true, {}};
  if (!write_all(h, bytes)) r = {false, windows_error_text(::GetLastError())};
  ::CloseHandle(h);
  return r;
}

HANDLE open_for_append(const std::filesystem::path& file, DWORD access,
                       DWORD flags) {
  return ::CreateFileW(extended_path(file).c_str(), FILE_APPEND_DATA | access,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | flags,
                       nullptr);
}

// A file on a disk that is neither a link (a reparse point, opened as
// itself) nor a folder; a device or pipe name opens as no disk file.
bool is_plain_file(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  return ::GetFileType(h) == FILE_TYPE_DISK &&
         ::GetFileInformationByHandle(h, &info) &&
         (info.dwFileAttributes &
          (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0;
}

// A token's user or default owner, for comparing with a file's owner (an
// elevated process creates files owned by the Administrators group).
std::vector<unsigned char> token_info(HANDLE token, TOKEN_INFORMATION_CLASS k) {
  DWORD size = 0;
  ::GetTokenInformation(token, k, nullptr, 0, &size);
  std::vector<unsigned char> buf(size);
  if (size == 0 || !::GetTokenInformation(token, k, buf.data(), size, &size))
    buf.clear();
  return buf;
}

bool owned_by_current_user(HANDLE file) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (::GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                        &owner, nullptr, nullptr, nullptr,
                        &sd) != ERROR_SUCCESS)
    return false;
  bool mine = false;
  HANDLE token = nullptr;
  if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
    std::vector<unsigned char> user = token_info(token, TokenUser);
    std::vector<unsigned char> def = token_info(token, TokenOwner);
    if (!user.empty() &&
        ::EqualSid(owner, reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid))
      mine = true;
    if (!def.empty() &&
        ::EqualSid(owner, reinterpret_cast<TOKEN_OWNER*>(def.data())->Owner))
      mine = true;
    ::CloseHandle(token);
  }
  ::LocalFree(sd);
  return mine;
}

}  // namespace

namespace sys {

std::filesystem::path executable_dir() {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, buf.data(),
                                   static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    if (n < buf.size())
      return std::filesystem::path(std::wstring(buf.data(), n)).parent_path();
    buf.resize(buf.size() * 2);
  }
}

std::optional<std::string> environment_variable(const char* name) {
  std::wstring wide_name = wide_from_utf8(name);
  const wchar_t* value = ::_wgetenv(wide_name.c_str());
  if (value == nullptr) return std::nullopt;
  return utf8_from_wide(value);
}

std::filesystem::path home_dir() {
  if (const wchar_t* home = ::_wgetenv(L"USERPROFILE")) return home;
  return {};
}

int process_id() { return static_cast<int>(::GetCurrentProcessId()); }

// The only pause that follows a batch is the macOS one.
void discard_typed_input() {}

bool is_program_file(const std::filesystem::path& p) {
  return kind_of(p) == file_kind::regular;
}

std::tm local_time_now() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_s(&local, &now);
  return local;
}

append_result append_to_file(const std::filesystem::path& file,
                             std::string_view bytes) {
  HANDLE h =
      open_for_append(file, FILE_READ_ATTRIBUTES, FILE_FLAG_OPEN_REPARSE_POINT);
  if (h == INVALID_HANDLE_VALUE)
    return {false, windows_error_text(::GetLastError())};
  if (!is_plain_file(h)) {
    ::CloseHandle(h);
    return {false, "Not a plain file"};
  }
  return write_and_close(h, bytes);
}

append_result append_to_private_file(const std::filesystem::path& file,
                                     std::string_view bytes) {
  // Open the name itself, not what a link planted there points to, with the
  // rights to read its attributes and its owner.
  HANDLE h = open_for_append(file, FILE_READ_ATTRIBUTES | READ_CONTROL,
                             FILE_FLAG_OPEN_REPARSE_POINT);
  if (h == INVALID_HANDLE_VALUE)
    return {false, windows_error_text(::GetLastError())};
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes &
       (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0 ||
      info.nNumberOfLinks != 1 || !owned_by_current_user(h)) {
    ::CloseHandle(h);
    return {false, windows_error_text(ERROR_ACCESS_DENIED)};
  }
  return write_and_close(h, bytes);
}

std::error_code rename_without_replacing(
    const std::filesystem::path& from, const std::filesystem::path& to,
    const std::function<void(std::chrono::milliseconds)>& pause) {
  // An indexer or virus scanner that opened the new file without
  // FILE_SHARE_DELETE lets go of it once it has read it, which for a large
  // copy takes seconds; some report the same hold as access denied. The
  // pauses grow so that a short hold costs little and a long one few tries.
  constexpr ULONGLONG retry_for_ms = 10000;
  constexpr DWORD first_pause_ms = 50;
  constexpr DWORD longest_pause_ms = 1000;
  const std::wstring source = extended_path(from);
  const std::wstring target = extended_path(to);
  const ULONGLONG start_ms = ::GetTickCount64();
  DWORD pause_ms = first_pause_ms;
  while (true) {
    // Without MOVEFILE_REPLACE_EXISTING the move fails on anything at `to`.
    if (::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH))
      return {};
    const DWORD err = ::GetLastError();
    if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS)
      return std::make_error_code(std::errc::file_exists);
    const bool held = err == ERROR_SHARING_VIOLATION ||
                      err == ERROR_LOCK_VIOLATION || err == ERROR_ACCESS_DENIED;
    const ULONGLONG waited_ms = ::GetTickCount64() - start_ms;
    if (!held || waited_ms >= retry_for_ms) return windows_error(err);
    const auto this_pause = static_cast<DWORD>(
        std::min<ULONGLONG>(pause_ms, retry_for_ms - waited_ms));
    if (pause)
      pause(std::chrono::milliseconds(this_pause));
    else
      ::Sleep(this_pause);
    pause_ms = std::min(pause_ms * 2, longest_pause_ms);
  }
}

std::filesystem::path make_private_folder(const std::filesystem::path& parent,
                                          const std::string& prefix,
                                          std::error_code& ec) {
  static const char letters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device source;
  std::uniform_int_distribution<int> pick(0, sizeof letters - 2);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = prefix;
    for (int i = 0; i < 6; ++i) name += letters[pick(source)];
    std::filesystem::path folder = parent / wide_from_utf8(name);
    // CreateDirectoryW fails on any name that exists, a link's included.
    if (::CreateDirectoryW(extended_path(folder).c_str(), nullptr)) {
      ec.clear();
      return folder;
    }
    const DWORD err = ::GetLastError();
    if (err != ERROR_ALREADY_EXISTS) {
      ec = windows_error(err);
      return {};
    }
  }
  ec = std::make_error_code(std::errc::file_exists);
  return {};
}

void held_lock::release() {
  if (kind_ == kind::none) return;
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  if (kind_ == kind::mutex) ::ReleaseMutex(h);
  ::CloseHandle(h);
  kind_ = kind::none;
}

held_lock mark_folder_in_use(const std::filesystem::path& folder) {
  // Reading the listing takes part in sharing, which a handle with no data
  // access would not; without FILE_SHARE_DELETE no one may delete it.
  HANDLE h = ::CreateFileW(
      extended_path(folder).c_str(), FILE_LIST_DIRECTORY,
      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {};
  return {held_lock::kind::file, reinterpret_cast<std::intptr_t>(h)};
}

folder_use folder_use_of(const std::filesystem::path& folder) {
  HANDLE h = ::CreateFileW(
      extended_path(folder).c_str(), DELETE,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
      nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    ::CloseHandle(h);
    return folder_use::free;
  }
  switch (::GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return folder_use::free;
    case ERROR_SHARING_VIOLATION:
      return folder_use::in_use;
  }
  return folder_use::unknown;
}

lock_try try_lock_folder(const std::filesystem::path&) {
  // A folder's handle cannot be locked, and one opened for exclusive use
  // would also wait on every shell whose working folder it is.
  HANDLE m = ::CreateMutexW(nullptr, FALSE, L"Local\\BrisquelOutputFolders");
  if (m == nullptr) return {};
  const DWORD got = ::WaitForSingleObject(m, 0);
  if (got != WAIT_OBJECT_0 && got != WAIT_ABANDONED) {
    ::CloseHandle(m);
    return {{}, got == WAIT_TIMEOUT};
  }
  return {{held_lock::kind::mutex, reinterpret_cast<std::intptr_t>(m)}, false};
}

}  // namespace sys

namespace {

// The first console event recorded (none_recorded until then), and the
// manual-reset event set with it.
constexpr DWORD none_recorded = 0xFFFFFFFF;
std::atomic<DWORD> recorded_event{none_recorded};
std::atomic<HANDLE> notice_event{nullptr};

BOOL WINAPI record_console_event(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT &&
      type != CTRL_CLOSE_EVENT)
    return FALSE;
  DWORD expected = none_recorded;
  recorded_event.compare_exchange_strong(expected, type);
  ::SetEvent(notice_event.load());
  // Returning from a close event ends the process at once; the system
  // allows about 5 seconds, which the main thread spends cleaning up before
  // it exits the process itself.
  if (type == CTRL_CLOSE_EVENT) ::Sleep(INFINITE);
  return TRUE;
}

const char* console_event_name(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
      return "Ctrl+C";
    case CTRL_BREAK_EVENT:
      return "Ctrl+Break";
    case CTRL_CLOSE_EVENT:
      return "console close";
  }
  return "console event";
}

bool usable(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }

class win32_console final : public console {
 public:
  bool write(std::string_view utf8) override {
    HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (!usable(out)) return true;
    std::wstring wide = wide_from_utf8(utf8);
    DWORD mode = 0;
    if (::GetConsoleMode(out, &mode)) {
      // A real console takes UTF-16 whole.
      const wchar_t* p = wide.data();
      std::size_t left = wide.size();
      while (left > 0) {
        DWORD done = 0;
        DWORD chunk = static_cast<DWORD>(left > 8192 ? 8192 : left);
        if (!::WriteConsoleW(out, p, chunk, &done, nullptr) || done == 0)
          return true;
        p += done;
        left -= done;
      }
      return true;
    }
    // Redirected output goes out as text in the console's code page (the
    // ANSI one without a console), as the C runtime's text mode would write
    // it.
    UINT cp = ::GetConsoleOutputCP();
    if (cp == 0) cp = ::GetACP();
    std::string bytes;
    if (cp == CP_UTF8) {
      bytes = std::string(utf8);
    } else if (!wide.empty()) {
      BOOL lossy = FALSE;
      int n = ::WideCharToMultiByte(cp, WC_NO_BEST_FIT_CHARS, wide.data(),
                                    static_cast<int>(wide.size()), nullptr, 0,
                                    nullptr, &lossy);
      if (n <= 0 || lossy) return false;
      bytes.resize(static_cast<std::size_t>(n));
      ::WideCharToMultiByte(cp, WC_NO_BEST_FIT_CHARS, wide.data(),
                            static_cast<int>(wide.size()), bytes.data(), n,
                            nullptr, &lossy);
    }
    write_all(out, with_crlf_line_ends(bytes));
    return true;
  }

  bool read_line() override {
    HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
    if (!usable(in)) return false;
    for (;;) {
      // A Ctrl+C while the console read waits ends that read; one that came
      // before it is seen here.
      if (received_interrupt()) return false;
      char c = 0;
      DWORD got = 0;
      if (!::ReadFile(in, &c, 1, &got, nullptr) || got == 0) return false;
      if (c == '\n') return true;
    }
  }
};

}  // namespace

void catch_interrupts() {
  if (notice_event.load() != nullptr) return;
  HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (event == nullptr) return;
  notice_event = event;
  ::SetConsoleCtrlHandler(record_console_event, TRUE);
}

std::optional<interrupt> received_interrupt() {
  const DWORD type = recorded_event.load();
  if (type == none_recorded) return std::nullopt;
  return interrupt{static_cast<int>(type), console_event_name(type)};
}

int interrupt_exit_status(const interrupt&) {
  return static_cast<int>(0xC000013Au);
}

bool interrupt_ignored_from_start(int) { return false; }

std::intptr_t interrupt_notice() {
  return reinterpret_cast<std::intptr_t>(notice_event.load());
}

std::unique_ptr<console> open_system_console(platform) {
  if (!usable(::GetStdHandle(STD_INPUT_HANDLE)) &&
      !usable(::GetStdHandle(STD_OUTPUT_HANDLE)))
    return nullptr;
  return std::make_unique<win32_console>();
}

}  // namespace brisquel
