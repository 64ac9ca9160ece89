/*
 * Converts between UTF-8 and UTF-16 with the Windows calls, and turns error codes into readable
 * text by way of the same conversion. Each conversion asks for the length first, then fills a
 * string of exactly that size.
 */
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include "base/win32_text.h"

#include <windows.h>

namespace brisquel {

std::wstring wide_from_utf8(std::string_view utf8) {
  // The system call treats a length of 0 as an error, so empty text returns early. A failed size
  // query also ends as an empty string.
  if (utf8.empty()) return {};
  int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(),
                                static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0)
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(),
                          static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string utf8_from_wide(std::wstring_view wide) {
  if (wide.empty()) return {};
  int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(),
                                static_cast<int>(wide.size()), nullptr, 0,
                                nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0)
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(),
                          static_cast<int>(wide.size()), out.data(), n, nullptr,
                          nullptr);
  return out;
}

std::string windows_error_text(unsigned long code) {
  wchar_t* buf = nullptr;
  // The system allocates the buffer and stores its address in buf, hence the cast and the
  // LocalFree below. Inserts such as %1 stay as they are, since no arguments are passed.
  DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string out;
  if (n > 0 && buf != nullptr) out = utf8_from_wide(std::wstring_view(buf, n));
  if (buf != nullptr) ::LocalFree(buf);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' ||
                          out.back() == ' ' || out.back() == '.'))
    out.pop_back();
  if (out.empty()) out = "Windows error " + std::to_string(code);
  return out;
}

}  // namespace brisquel
