#include "tests/program_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/test_support.h"
#include "tools/test_video.h"

namespace brisquel::testing {

std::filesystem::path built_program() {
  return std::filesystem::path(BRISQUEL_TEST_BIN_DIR) / "driver/brisquel";
}

std::filesystem::path program_ffmpeg() {
  const std::filesystem::path own = built_program().parent_path() / "ffmpeg";
  return std::filesystem::exists(own) ? own : test_video::configured_ffmpeg();
}

namespace {

enum class standard_input { null_device, new_terminal };

pid_t start_program(const std::filesystem::path& dir,
                    const std::vector<std::string>& args,
                    const std::filesystem::path& tool_dir,
                    const start_options& options, standard_input input,
                    int& terminal, console_output output) {
  std::filesystem::path program = built_program();
  if (tool_dir != program_ffmpeg().parent_path() &&
      tool_dir != test_video::configured_ffmpeg().parent_path()) {
    const std::filesystem::path copy = tool_dir / program.filename();
    std::filesystem::copy_file(program, copy,
                               std::filesystem::copy_options::skip_existing);
    program = copy;
  }
  const std::filesystem::path console = dir / "console.txt";
  std::string path = "PATH=" + tool_dir.string() + ":/usr/bin:/bin";
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> environment = options.environment;
  environment.insert(environment.begin(), {path, "LC_ALL=C.UTF-8"});
  // A sanitizer build's program runs with the suppressions of the test run
  // (fontconfig's caches, which it never frees).
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
    if (const char* value = ::getenv(name))
      environment.push_back(std::string(name) + "=" + value);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  std::string terminal_name;
  terminal = -1;
  if (input == standard_input::new_terminal) {
    terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0 || ::grantpt(terminal) != 0 || ::unlockpt(terminal) != 0)
      return -1;
    terminal_name = ::ptsname(terminal);
  }

  pid_t pid = ::fork();
  if (pid == 0) {
    const bool on_terminal = input == standard_input::new_terminal;
    if (options.own_session || on_terminal) ::setsid();
    // Opened after setsid(), a terminal becomes the session's controlling
    // one, its process group the foreground group that Ctrl-C reaches.
    int in = on_terminal ? ::open(terminal_name.c_str(), O_RDWR)
                         : ::open("/dev/null", O_RDONLY);
    int out = ::open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || ::chdir(dir.c_str()) != 0) ::_exit(99);
    if (output == console_output::terminal) out = in;
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    for (int sig : options.ignored) ::signal(sig, SIG_IGN);
    if (options.unprivileged && ::geteuid() == 0 &&
        (::setgid(65534) != 0 || ::setuid(65534) != 0))
      ::_exit(97);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(98);
  }
  return pid;
}

}  // namespace

pid_t start_built_program(const std::filesystem::path& dir,
                          const std::vector<std::string>& args,
                          const std::filesystem::path& tool_dir,
                          const start_options& options) {
  int no_terminal = -1;
  return start_program(dir, args, tool_dir, options,
                       standard_input::null_device, no_terminal,
                       console_output::file);
}

pid_t start_built_program_on_terminal(const std::filesystem::path& dir,
                                      const std::vector<std::string>& args,
                                      const std::filesystem::path& tool_dir,
                                      int& terminal, console_output output) {
  return start_program(dir, args, tool_dir, {}, standard_input::new_terminal,
                       terminal, output);
}

std::vector<pid_t> session_processes(pid_t sid) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end;
       !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // The fields after the command's closing parenthesis: state, parent,
    // group, session.
    const std::string stat = read_file(it->path() / "stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int parent = 0, group = 0, session = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d %d %d", &state, &parent,
                    &group, &session) != 4)
      continue;
    if (session == sid && state != 'Z')
      found.push_back(static_cast<pid_t>(std::stoi(name)));
  }
  return found;
}

void signal_session(pid_t sid, int sig) {
  for (pid_t p : session_processes(sid)) ::kill(p, sig);
}

program_run wait_built_program(pid_t pid, const std::filesystem::path& dir,
                               std::chrono::seconds limit) {
  program_run run;
  const auto until = std::chrono::steady_clock::now() + limit;
  int status = 0;
  pid_t got = 0;
  while (pid > 0 && (got = ::waitpid(pid, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (pid > 0 && got == 0) {
    signal_session(pid, SIGKILL);
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  } else if (got == pid && WIFEXITED(status)) {
    run.status = WEXITSTATUS(status);
  }
  run.console = read_file(dir / "console.txt");
  return run;
}

program_run run_built_program(const std::filesystem::path& dir,
                              const std::vector<std::string>& args,
                              const std::filesystem::path& tool_dir) {
  return wait_built_program(start_built_program(dir, args, tool_dir, {}), dir,
                            std::chrono::hours(1));
}

}  // namespace brisquel::testing
