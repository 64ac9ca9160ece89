/*
 * Hands the batch loop a display whose window appears only at start.
 */
#include "progress/window_display.h"

#include "progress/display.h"

namespace brisquel {

std::unique_ptr<batch_display> make_window_display(const settings& s) {
  return std::make_unique<window_display>(s.program_dir);
}

}  // namespace brisquel
