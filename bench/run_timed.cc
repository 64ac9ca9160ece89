// run_timed: runs one command with its standard input and outputs on the
// null device and prints its wall time and the CPU time (user + system) of
// its whole process tree, as "WALL_S CPU_S". The CPU time counts every
// descendant that was waited for, so a program's FFmpeg children are in it.
// With --memory it adds the peak resident size, in MB, of the largest
// process of that tree.
//
//   run_timed [--memory] PROGRAM [ARG...]

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string_view>

#include "process/subprocess.h"

namespace {

double seconds(const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; }

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  const bool memory = argc > 1 && std::string_view(argv[1]) == "--memory";
  if (memory) ++first;
  if (argc <= first) {
    std::fprintf(stderr, "usage: run_timed [--memory] PROGRAM [ARG...]\n");
    return 2;
  }
  brisquel::spawn_request request;
  request.args.assign(argv + first, argv + argc);
  request.out = brisquel::child_output::null_device;
  request.err = brisquel::child_output::null_device;
  request.lookup = brisquel::program_lookup::search_path;

  const auto start = std::chrono::steady_clock::now();
  std::optional<int> status;
  try {
    status = brisquel::spawn_child(request)->wait_until(std::nullopt);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "run_timed: %s: %s\n", argv[first], e.what());
    return 1;
  }
  const double wall_s =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();

  rusage tree{};
  ::getrusage(RUSAGE_CHILDREN, &tree);
  if (status != 0) {
    std::fprintf(stderr, "run_timed: %s did not exit with 0\n", argv[first]);
    return 1;
  }
  const double cpu_s = seconds(tree.ru_utime) + seconds(tree.ru_stime);
  if (memory) {
    // Linux gives ru_maxrss in KiB.
    std::printf("%.4f %.4f %ld\n", wall_s, cpu_s, tree.ru_maxrss / 1024);
  } else {
    std::printf("%.4f %.4f\n", wall_s, cpu_s);
  }
  return 0;
}
