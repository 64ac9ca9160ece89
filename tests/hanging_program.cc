// Stands in for an FFmpeg that never finishes (a probe of a huge video on a
// slow disk): whatever its arguments, it writes nothing and sleeps a minute.

#include <chrono>
#include <thread>

int main() {
  std::this_thread::sleep_for(std::chrono::minutes(1));
  return 0;
}
