#pragma once

// The file system calls behind the Terminal view, one source file per
// platform.

#include <filesystem>
#include <memory>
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

namespace brisquel {

/// Standard error when it is a terminal (on Windows a console), where the
/// status line is drawn.
class error_terminal {
 public:
  virtual ~error_terminal() = default;
  /// The terminal's width in columns; 80 when it does not say.
  virtual int columns() = 0;
  /// Writes UTF-8 text as it stands, or as its ascii_copy (base/log.h)
  /// where the terminal cannot show it. Errors are ignored.
  virtual void write(std::string_view utf8) = 0;
};

/// This process's standard error as an error_terminal, or nullptr when it
/// is not a terminal (a file, a pipe, the null device, none).
std::unique_ptr<error_terminal> open_error_terminal();

}  // namespace brisquel
