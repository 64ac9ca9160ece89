#pragma once

// How long a command the system lets a child be started with. Plain text
// work, on every platform, so that each platform's rule is checked
// everywhere.

#include <cstddef>
#include <optional>
#include <string>

#include "base/platform.h"
#include "process/subprocess.h"

namespace brisquel {

/// The most bytes Linux takes in one argument, its end byte included
/// (MAX_ARG_STRLEN: 32 pages of 4 KiB).
inline constexpr std::size_t linux_argument_bytes = 131072;

/// The most characters (UTF-16 units) of a Windows command line,
/// its end character included, that CreateProcessW takes.
inline constexpr std::size_t windows_command_line_chars = 32767;

/// The most bytes that macOS takes for the arguments and the environment
/// together (ARG_MAX); the environment is not counted here.
inline constexpr std::size_t macos_argument_bytes = 1048576;

/// Why `args` cannot be passed to a child on `plat`, as a phrase for a log
/// line ("argument 5 is 200000 bytes long, and Linux takes at most 131071
/// bytes in one argument"); nothing when it can. Linux and the other
/// systems that are not Windows or macOS are held to Linux's limit for one
/// argument, Windows to the length of the command line that
/// windows_command_line() makes, macOS to ARG_MAX for the arguments.
std::optional<std::string> command_too_long(const command& args, platform plat);

}  // namespace brisquel
