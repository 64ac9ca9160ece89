#pragma once

// Windows only: the edge between the program's UTF-8 and the system's
// UTF-16, shared by every Win32 source file.

#include <string>
#include <string_view>

namespace brisquel {

/// UTF-8 text as UTF-16 for a wide Windows call.
std::wstring wide_from_utf8(std::string_view utf8);

/// UTF-16 text from a Windows call as UTF-8.
std::string utf8_from_wide(std::wstring_view wide);

/// The system's description of a Windows error code (a DWORD), without its
/// closing line break and full stop.
std::string windows_error_text(unsigned long code);

}  // namespace brisquel
