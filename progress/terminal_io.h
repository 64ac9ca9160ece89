#pragma once

// The file system calls behind the Terminal view, one source file per
// platform.

#include <filesystem>
#include <string>
#include <string_view>

namespace brisquel::terminal_io {

/// Replaces the contents of file in place with bytes: opens it without
/// following a symbolic link at that path and without truncating it, creates
/// it (mode 0600) if missing, and writes only when it is a regular file with
/// one link that belongs to the user running the program. Returns an empty
/// text on success, otherwise why nothing (or not all) was written.
std::string rewrite_own_file(const std::filesystem::path& file,
                             std::string_view bytes);

}  // namespace brisquel::terminal_io
