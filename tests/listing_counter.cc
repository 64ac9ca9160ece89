// Preloaded into the built program by the skipping test: counts the
// listings (opendir, fdopendir) of folders named "with_overlay" and, as the
// program ends, writes the count to the file BRISQUEL_TEST_LISTINGS_FILE
// names.

#include <dirent.h>
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

namespace {

long listings = 0;

bool names_output_folder(const char* path) {
  const size_t n = strlen(path);
  const char* name = "with_overlay";
  const size_t k = strlen(name);
  return n >= k && strcmp(path + n - k, name) == 0 &&
         (n == k || path[n - k - 1] == '/');
}

__attribute__((destructor)) void report() {
  const char* file = getenv("BRISQUEL_TEST_LISTINGS_FILE");
  if (file == nullptr) return;
  if (FILE* f = fopen(file, "w")) {
    fprintf(f, "%ld\n", listings);
    fclose(f);
  }
}

}  // namespace

extern "C" DIR* opendir(const char* path) {
  using real_opendir = DIR* (*)(const char*);
  static const auto real =
      reinterpret_cast<real_opendir>(dlsym(RTLD_NEXT, "opendir"));
  if (path != nullptr && names_output_folder(path)) ++listings;
  return real(path);
}

extern "C" DIR* fdopendir(int fd) {
  using real_fdopendir = DIR* (*)(int);
  static const auto real =
      reinterpret_cast<real_fdopendir>(dlsym(RTLD_NEXT, "fdopendir"));
  char path[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = readlink(link.c_str(), path, sizeof path - 1);
  if (n > 0) {
    path[n] = '\0';
    if (names_output_folder(path)) ++listings;
  }
  return real(fd);
}
