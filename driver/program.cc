/*
 * Takes the program from its arguments to its exit status. Help, version and option errors are
 * answered first, before any settings are read or a log exists. After that the order matters:
 * settings give the log its target, the log is in place before the selection writes to it, and
 * interrupts are caught before the folder scan, which may be long. The batch then runs over the
 * videos found, and its tallies or an interrupt decide the status.
 */
#include "driver/program.h"

#include <cstdio>
#include <memory>
#include <string>

#include "base/interrupt.h"
#include "base/log.h"
#include "base/startup.h"
#include "driver/jobs_option.h"

namespace brisquel {
namespace {

constexpr const char* usage =
    "Usage: brisquel [SELECTION...]\n"
    "Burns the camera name, the date and a running clock into MP4 camera\n"
    "recordings. Each copy goes to with_overlay/NAME_overlay.mp4 beside its\n"
    "video; videos that already have a copy are skipped.\n"
    "\n"
    "SELECTION is a comma-separated list of .mp4 files and folders, which\n"
    "are searched through all their subfolders; several arguments are read\n"
    "as one list. Without one, an installed program searches the current\n"
    "folder (one run from the project tree, its own folder).\n"
    "\n"
    "  --jobs N     caption up to N videos at once (1 to 64, default 1);\n"
    "               --jobs auto picks N from the cores and the memory\n"
    "  --           ends the options: what follows is the selection\n"
    "  -h, --help   show this text and exit\n"
    "  --version    show the version and exit\n"
    "\n"
    "Exit status: 0 when no video failed, 1 when any video failed, 2 for\n"
    "an option it cannot read; a run stopped by signal N (Ctrl-C, kill, a\n"
    "closed terminal) exits with 128 + N, on Windows with 0xC000013A.\n";

void print(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

void use_log(const settings& s) {
  // The log keeps a pointer to the console until the process ends.
  static std::unique_ptr<console> con;
  con = open_system_console(s.plat);
  log_target target;
  target.plat = s.plat;
  target.log_file = s.LOG_FILE;
  target.con = con.get();
  set_log_target(target);
}

// Before the batch has started, or after its summary: nothing else to tell.
int end_interrupted(const interrupt& i) {
  log("Interrupted by " + i.name);
  return interrupt_exit_status(i);
}

}  // namespace

int run_program(const argument_list& args, const program_parts& parts) {
  // Looked for only as the first argument: in "--jobs 2 --help" the last word reaches
  // read_options, which takes it as the start of the selection.
  if (args.size() >= 2) {
    if (args[1] == "--help" || args[1] == "-h") {
      print(usage);
      return 0;
    }
    if (args[1] == "--version") {
      print(std::string("brisquel ") + BRISQUEL_VERSION + "\n");
      return 0;
    }
  }

  const program_options options = read_options(args, this_machine());
  if (options.error) {
    // Goes straight to stderr, since use_log has not run yet.
    std::fputs(("brisquel: " + *options.error +
                "\nTry 'brisquel --help' for more information.\n")
                   .c_str(),
               stderr);
    return 2;
  }

  const settings s = settle_startup(read_startup_inputs());
  use_log(s);
  catch_interrupts();
  const std::vector<std::filesystem::path> videos =
      select_videos(s, options.selection);
  // An interrupt cuts the scan short, so the list may be partial or empty; looking here first
  // keeps that from being reported as "No videos".
  if (auto i = received_interrupt()) return end_interrupted(*i);
  if (videos.empty()) {
    user_pause("No videos", "No .mp4 files to process");
    if (auto i = received_interrupt()) return end_interrupted(*i);
    return 0;
  }
  log("Total videos to process: " + std::to_string(videos.size()));
  std::unique_ptr<batch_display> display = parts.make_display(s);
  // Even with --jobs above 1, an empty start falls back to one video at a time.
  const progress_data tallies =
      options.jobs > 1 && parts.start
          ? run_batch(s, videos, *display, parts.start, options.jobs)
          : run_batch(s, videos, *display, parts.job);
  // An interrupt outranks the tallies, so a stopped run with failed videos does not exit with 1.
  // Only the status is needed here, as run_batch logs the interrupts it meets.
  if (auto i = received_interrupt()) return interrupt_exit_status(*i);
  // Scripts over many folders learn from the status alone that some video
  // has no copy.
  return tallies.failed > 0 ? 1 : 0;
}

}  // namespace brisquel
