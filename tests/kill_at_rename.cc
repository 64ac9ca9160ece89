// Preloaded into the built program by the publish tests: kills the program
// (SIGKILL, as a crash or a pulled plug ends it) at a rename onto one path,
// just before or just after it. Set by the environment:
//   BRISQUEL_TEST_KILL_CALL    "rename" or "renameat2"
//   BRISQUEL_TEST_KILL_WHEN    "before" or "after"
//   BRISQUEL_TEST_KILL_TARGET  the path renamed onto, as the program gives it
// Only the program itself is killed, never an FFmpeg it starts.

#include <dlfcn.h>
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

bool is_the_program() {
  return strcmp(program_invocation_short_name, "brisquel") == 0;
}

bool wanted(const char* call, const char* when, const char* to) {
  const char* c = getenv("BRISQUEL_TEST_KILL_CALL");
  const char* w = getenv("BRISQUEL_TEST_KILL_WHEN");
  const char* t = getenv("BRISQUEL_TEST_KILL_TARGET");
  return c != nullptr && w != nullptr && t != nullptr && to != nullptr &&
         strcmp(c, call) == 0 && strcmp(w, when) == 0 && strcmp(t, to) == 0 &&
         is_the_program();
}

void kill_if(const char* call, const char* when, const char* to) {
  if (wanted(call, when, to)) raise(SIGKILL);
}

}  // namespace

extern "C" int rename(const char* from, const char* to) {
  using real_rename = int (*)(const char*, const char*);
  static const auto real =
      reinterpret_cast<real_rename>(dlsym(RTLD_NEXT, "rename"));
  kill_if("rename", "before", to);
  const int r = real(from, to);
  const int saved = errno;
  kill_if("rename", "after", to);
  errno = saved;
  return r;
}

extern "C" int renameat2(int from_dir, const char* from, int to_dir,
                         const char* to, unsigned int flags) {
  using real_renameat2 =
      int (*)(int, const char*, int, const char*, unsigned int);
  static const auto real =
      reinterpret_cast<real_renameat2>(dlsym(RTLD_NEXT, "renameat2"));
  kill_if("renameat2", "before", to);
  const int r = real(from_dir, from, to_dir, to, flags);
  const int saved = errno;
  kill_if("renameat2", "after", to);
  errno = saved;
  return r;
}
