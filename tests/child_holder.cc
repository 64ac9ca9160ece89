// A program that dies with a child running, for the tests of what a child
// leaves when its parent is gone: through the project's child-process layer
// it starts "CHILD_HELPER grandchild 60000" and writes its own process id,
// a blank and the grandchild's process id with a newline. Then it waits
// until it is ended from outside.
//
//   child_holder CHILD_HELPER

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>

#include "base/system.h"
#include "process/subprocess.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  brisquel::spawn_request request;
  request.args = {argv[1], "grandchild", "60000"};
  request.err = brisquel::child_output::null_device;
  std::unique_ptr<brisquel::child_process> child =
      brisquel::spawn_child(request);
  std::string line;
  std::uint8_t byte = 0;
  while (child->read_some(brisquel::child_stream::out, {&byte, 1}) == 1 &&
         byte != '\n')
    line += static_cast<char>(byte);
  std::printf("%d %s\n", brisquel::sys::process_id(), line.c_str());
  std::fflush(stdout);
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}
