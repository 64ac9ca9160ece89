// hash_file: takes each file's SHA-256 the way a job does, a slice at a time
// (base/file_hash.h), and prints its size, digest and what the hashing cost:
// wall time and CPU time (user + system) of this process.
//
//   hash_file FILE...

#include <sys/resource.h>

#include <chrono>
#include <cstdio>

#include "base/file_hash.h"

namespace {

double cpu_s() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec +
         u.ru_stime.tv_usec / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: hash_file FILE...\n");
    return 2;
  }
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    const double cpu_before = cpu_s();
    const auto start = std::chrono::steady_clock::now();
    brisquel::file_hash hash(argv[i]);
    hash.finish();
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
            .count();
    const double cpu = cpu_s() - cpu_before;
    if (!hash.hex()) {
      std::fprintf(stderr, "%s: %s\n", argv[i], hash.error().c_str());
      status = 1;
      continue;
    }
    std::printf("%s: %llu bytes, SHA-256 %s, wall %.4f s, CPU %.4f s\n",
                argv[i], static_cast<unsigned long long>(hash.bytes_read()),
                hash.hex()->c_str(), wall, cpu);
  }
  return status;
}
