#include <fstream>

#include "progress/terminal_io.h"

namespace brisquel::terminal_io {

// The batch shows the progress window on Windows, never the Terminal view;
// this plain version only keeps the view's functions whole in a Windows build.
std::string rewrite_own_file(const std::filesystem::path& file,
                             std::string_view bytes) {
  std::error_code ec;
  if (std::filesystem::is_symlink(file, ec)) return "is a symbolic link";
  if (std::filesystem::exists(file, ec) &&
      !std::filesystem::is_regular_file(file, ec))
    return "not a regular file";
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) return "cannot open";
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) return "cannot write";
  return {};
}

}  // namespace brisquel::terminal_io
