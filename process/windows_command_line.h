#pragma once

// How an argument vector becomes the one command line a Windows child gets.
// Plain text work, built on every platform so that its rules are checked
// everywhere; only subprocess-win32.cc passes the result to the system.

#include <optional>
#include <string>
#include <string_view>

#include "process/subprocess.h"

namespace brisquel {

/// One argument quoted so that the C runtime's parser (and
/// CommandLineToArgvW) gives it back unchanged: left bare when it is not
/// empty and holds no blank, tab, line break or quote; otherwise enclosed in
/// quotes, each embedded quote preceded by a backslash, and every run of
/// backslashes doubled where a quote (embedded or the closing one) follows.
std::string quote_windows_argument(std::string_view arg);

/// The whole command line: the program path in quotes (it is parsed without
/// backslash escapes, and cannot hold a quote), then each further argument
/// quoted by quote_windows_argument, separated by single blanks.
/// Throws child_error when the command is empty or the program path holds
/// a quote.
std::string windows_command_line(const command& args);

/// The reason a program path may not be run directly, or nullopt when it
/// may: a batch file (.bat or .cmd, in any case, also when Windows would
/// strip trailing dots or blanks from the name) runs through cmd.exe, which
/// re-parses the command line with rules of its own that no quoting of the
/// arguments can match.
std::optional<std::string> refuse_windows_program(std::string_view program);

}  // namespace brisquel
