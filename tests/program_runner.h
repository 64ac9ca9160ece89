#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace brisquel::testing {

/// The brisquel program of this build.
std::filesystem::path built_program();

struct program_run {
  /// The exit status, or -1 when the program did not exit normally.
  int status = -1;
  /// What it wrote to standard output and error.
  std::string console;
};

/// Runs the built program in `dir` as a user would, with `args` after its
/// name, standard input at its end, a UTF-8 locale, a search path that
/// starts with `tool_dir` (where it finds "ffmpeg") and no other environment
/// than the sanitizers' settings of the test run. Its console output is kept
/// in dir/console.txt.
program_run run_built_program(const std::filesystem::path& dir,
                              const std::vector<std::string>& args,
                              const std::filesystem::path& tool_dir);

}  // namespace brisquel::testing
