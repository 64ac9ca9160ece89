/*
 * Builds the single command-line string for a child from its argument vector, and separately
 * screens program paths by their ending. windows_command_line encloses the first element itself
 * and passes each further one to quote_windows_argument. Neither of them calls
 * refuse_windows_program, so that check is a step of its own for the caller.
 */
#include "process/windows_command_line.h"

#include <algorithm>
#include <cctype>

namespace brisquel {

std::string quote_windows_argument(std::string_view arg) {
  bool bare = !arg.empty() && arg.find_first_of(" \t\n\v\"") == arg.npos;
  if (bare) return std::string(arg);

  std::string quoted = "\"";
  // Backslashes are held back until the next character shows whether a quote follows: two before a
  // quote come out as five, two before a letter stay two.
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      quoted.append(backslashes * 2 + 1, '\\');
    } else {
      quoted.append(backslashes, '\\');
    }
    backslashes = 0;
    quoted += c;
  }
  // The closing quote must not be taken as an escaped one.
  quoted.append(backslashes * 2, '\\');
  quoted += '"';
  return quoted;
}

std::string windows_command_line(const command& args) {
  if (args.empty()) throw child_error("empty command");
  const std::string& program = args.front();
  if (program.find('"') != program.npos) {
    throw child_error("program path holds a quote: " + program);
  }
  std::string line = "\"" + program + "\"";
  for (std::size_t i = 1; i < args.size(); ++i) {
    line += ' ';
    line += quote_windows_argument(args[i]);
  }
  return line;
}

std::optional<std::string> refuse_windows_program(std::string_view program) {
  std::string_view name = program;
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) {
    name.remove_suffix(1);
  }
  // Without this exit the subtraction below would wrap round for a short name and substr would
  // throw.
  if (name.size() < 4) return std::nullopt;
  std::string ext(name.substr(name.size() - 4));
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) {
    return static_cast<char>(std::tolower(c));
  });
  if (ext != ".bat" && ext != ".cmd") return std::nullopt;
  return "refusing to run a batch file, which cmd.exe would re-parse: " +
         std::string(program);
}

}  // namespace brisquel
