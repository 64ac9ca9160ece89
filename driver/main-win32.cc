#include "base/win32_text.h"
#include "driver/program.h"
#include "overlay/job.h"
#include "progress/display.h"

// wmain: the arguments arrive as UTF-16, whatever the code page, and are
// read as UTF-8 once, here.
int wmain(int argc, wchar_t** argv) {
  brisquel::argument_list args;
  args.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i)
    args.push_back(brisquel::utf8_from_wide(argv[i]));
  return brisquel::run_program(
      args, {brisquel::jobs_of_one_run(), &brisquel::make_batch_display,
             brisquel::starting_jobs_of_one_run()});
}
