#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>

#include "driver/brisquel.h"
#include "overlay/job.h"
#include "progress/display.h"

namespace {

// Unpaired surrogates become U+FFFD rather than failing the run.
std::string utf8_from_wide(const wchar_t* wide) {
  int n =
      ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, out.data(), n, nullptr, nullptr);
  out.pop_back();
  return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  brisquel::argument_list args;
  args.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) args.push_back(utf8_from_wide(argv[i]));
  return brisquel::run_program(
      args, {&brisquel::process, &brisquel::make_batch_display});
}
