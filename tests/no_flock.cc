// Preloaded into the built program by the lock tests: every flock() fails
// with ENOLCK, as on an NFS mount whose server runs no lock manager.

#include <errno.h>

extern "C" int flock(int, int) {
  errno = ENOLCK;
  return -1;
}
