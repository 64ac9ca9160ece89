#include "ffmpeg/ffmpeg_args.h"

#include <cctype>

#include "base/paths.h"

namespace brisquel {
namespace {

bool is_drive_prefix(const std::string& s) {
  return s.size() >= 2 && std::isalpha(static_cast<unsigned char>(s[0])) &&
         s[1] == ':';
}

}  // namespace

std::string ffmpeg_file_arg(const std::filesystem::path& path, platform plat) {
  std::string s = path_to_utf8(path);
  if (s.empty()) return s;
  if (s[0] == '-') return "file:" + s;
  const bool windows = plat == platform::windows;
  // FFmpeg itself takes a drive letter and its colon for a file path.
  if (windows && is_drive_prefix(s)) return s;
  const std::size_t first_separator = s.find_first_of(windows ? "/\\" : "/");
  const std::size_t colon = s.find(':');
  if (colon != std::string::npos && colon < first_separator) return "file:" + s;
  return s;
}

}  // namespace brisquel
