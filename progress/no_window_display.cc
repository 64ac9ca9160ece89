#include "progress/display.h"

namespace brisquel {

// This build has no window toolkit; the caller falls back to the Terminal
// view's progress file.
std::unique_ptr<batch_display> make_window_display(const settings&) {
  return nullptr;
}

}  // namespace brisquel
