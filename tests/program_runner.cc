#include "tests/program_runner.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/test_support.h"

namespace brisquel::testing {

std::filesystem::path built_program() {
  return std::filesystem::path(BRISQUEL_TEST_BIN_DIR) / "driver/brisquel";
}

program_run run_built_program(const std::filesystem::path& dir,
                              const std::vector<std::string>& args,
                              const std::filesystem::path& tool_dir) {
  const std::filesystem::path program = built_program();
  const std::filesystem::path console = dir / "console.txt";
  std::string path = "PATH=" + tool_dir.string() + ":/usr/bin:/bin";
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env = {path, "LC_ALL=C.UTF-8"};
  // A sanitizer build's program runs with the suppressions of the test run
  // (fontconfig's caches, which it never frees).
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
    if (const char* value = ::getenv(name))
      env.push_back(std::string(name) + "=" + value);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = ::fork();
  if (pid == 0) {
    int in = ::open("/dev/null", O_RDONLY);
    int out = ::open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || ::chdir(dir.c_str()) != 0) ::_exit(99);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(98);
  }
  program_run run;
  int status = 0;
  if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
    run.status = WEXITSTATUS(status);
  run.console = read_file(console);
  return run;
}

}  // namespace brisquel::testing
