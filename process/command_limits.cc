#include "process/command_limits.h"

#include "process/windows_command_line.h"

namespace brisquel {
namespace {

// UTF-16 units of UTF-8 text: one per character, two for those beyond the
// Basic Multilingual Plane (lead bytes 0xF0 and up).
std::size_t utf16_units(const std::string& utf8) {
  std::size_t units = 0;
  for (char c : utf8) {
    const auto b = static_cast<unsigned char>(c);
    if ((b & 0xC0) != 0x80) ++units;
    if (b >= 0xF0) ++units;
  }
  return units;
}

}  // namespace

std::optional<std::string> command_too_long(const command& args,
                                            platform plat) {
  if (plat == platform::windows) {
    const std::size_t chars = utf16_units(windows_command_line(args));
    if (chars < windows_command_line_chars) return std::nullopt;
    return "its command line is " + std::to_string(chars) +
           " characters long, and Windows takes at most " +
           std::to_string(windows_command_line_chars - 1);
  }
  if (plat == platform::macos) {
    // Each argument is passed with its end byte and a pointer to it.
    std::size_t bytes = 0;
    for (const std::string& a : args) bytes += a.size() + 1 + sizeof(char*);
    if (bytes <= macos_argument_bytes) return std::nullopt;
    return "its arguments are " + std::to_string(bytes) +
           " bytes long, and macOS takes at most " +
           std::to_string(macos_argument_bytes);
  }
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i].size() < linux_argument_bytes) continue;
    return "argument " + std::to_string(i) + " is " +
           std::to_string(args[i].size()) +
           " bytes long, and Linux takes at most " +
           std::to_string(linux_argument_bytes - 1) + " bytes in one argument";
  }
  return std::nullopt;
}

}  // namespace brisquel
