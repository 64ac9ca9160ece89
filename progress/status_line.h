#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/log.h"
#include "progress/display.h"
#include "progress/terminal_io.h"

namespace brisquel {

/// The console's status line: one line on standard error, redrawn in place
/// and cut to the terminal's width. While it lives, every log line takes it
/// away first and draws it again after itself (base/log.h), so the two
/// never mix; it is never written to the log file.
class status_line final : public console_status {
 public:
  explicit status_line(std::unique_ptr<error_terminal> terminal);
  /// Takes the line away and stops the log's erasing.
  ~status_line() override;
  status_line(const status_line&) = delete;
  status_line& operator=(const status_line&) = delete;

  /// Shows the moment's status_text in place of the line shown before.
  void show(const batch_moment& moment);
  void erase() override;
  void redraw() override;

 private:
  std::unique_ptr<error_terminal> terminal_;
  std::string text_;
  /// The columns of what is on screen now; 0 when nothing is.
  int drawn_columns_ = 0;
};

/// The status line, or nullptr when standard error is not a terminal.
std::unique_ptr<status_line> open_status_line();

/// The status line's text for a moment, such as
/// "[3/12] cam1.mp4  47%  12:05 of 58:20  about 1 h 40 min left", made to
/// fit in `columns` - 1 columns (a terminal moves to the next line once
/// the last column is written): the file name is shortened first.
std::string status_text(const batch_moment& moment, int columns);

/// The columns the UTF-8 text takes on a terminal.
int columns_of(std::string_view utf8);

/// The longest start of the UTF-8 text that takes at most `columns`.
std::string cut_to_columns(std::string_view utf8, int columns);

}  // namespace brisquel
