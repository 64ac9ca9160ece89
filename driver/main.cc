#include "driver/program.h"
#include "overlay/job.h"
#include "progress/display.h"

int main(int argc, char** argv) {
  brisquel::argument_list args(argv, argv + argc);
  return brisquel::run_program(
      args, {&brisquel::process, &brisquel::make_batch_display,
             &brisquel::start_job});
}
