#pragma once

// Windows only: the forms of paths and errors the wide Win32 file calls
// take and give, shared by the Win32 source files of base/.

#include <filesystem>
#include <string>
#include <system_error>

namespace brisquel {

/// `p` as an extended-length path ("\\?\C:\..." or "\\?\UNC\server\..."),
/// made absolute and normalized first the way the system would (separators,
/// "." and ".." components), so that the call reaches the same file as for
/// a short path, at any length. A path already in "\\?\" or "\\.\" form is
/// kept as it is.
std::wstring extended_path(const std::filesystem::path& p);

/// A Windows error code (a DWORD) whose message is the system's own text
/// for it.
std::error_code windows_error(unsigned long code);

}  // namespace brisquel
