// run_timed: runs one command with its standard input and outputs on the
// null device and prints its wall time and the CPU time (user + system) of
// its whole process tree, as "WALL_S CPU_S". The CPU time counts every
// descendant that was waited for, so a program's FFmpeg children are in it.
//
//   run_timed PROGRAM [ARG...]

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

extern char** environ;

namespace {

double seconds(const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: run_timed PROGRAM [ARG...]\n");
    return 2;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null",
                                   O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null",
                                   O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null",
                                   O_WRONLY, 0);

  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  if (int err =
          posix_spawnp(&pid, argv[1], &actions, nullptr, argv + 1, environ)) {
    std::fprintf(stderr, "run_timed: %s: %s\n", argv[1], std::strerror(err));
    return 1;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      std::perror("run_timed: waitpid");
      return 1;
    }
  }
  const double wall_s =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  posix_spawn_file_actions_destroy(&actions);

  rusage tree{};
  ::getrusage(RUSAGE_CHILDREN, &tree);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "run_timed: %s did not exit with 0\n", argv[1]);
    return 1;
  }
  std::printf("%.4f %.4f\n", wall_s,
              seconds(tree.ru_utime) + seconds(tree.ru_stime));
  return 0;
}
