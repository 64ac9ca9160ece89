/*
 * Passes the arguments on unchanged, with the jobs and display that run_program is to use.
 */
#include "driver/program.h"
#include "overlay/job.h"
#include "progress/display.h"

int main(int argc, char** argv) {
  brisquel::argument_list args(argv, argv + argc);
  return brisquel::run_program(
      args, {brisquel::jobs_of_one_run(), &brisquel::make_batch_display,
             brisquel::starting_jobs_of_one_run()});
}
