/*
 * Converts between UTF-8 text and paths, finds the folder a program was started from, and rewrites
 * paths for display. Only the folder lookup asks the system; the display form is worked out from
 * the text and the given platform alone, so Windows results can be had on another host.
 */
#include "base/paths.h"

#include <vector>

namespace brisquel {

std::filesystem::path path_from_utf8(std::string_view utf8) {
  std::u8string text(reinterpret_cast<const char8_t*>(utf8.data()),
                     utf8.size());
  return std::filesystem::path(text);
}

std::string path_to_utf8(const std::filesystem::path& p) {
  std::u8string text = p.u8string();
  return std::string(text.begin(), text.end());
}

namespace {

bool is_separator(char c, platform plat) {
  return c == '/' || (plat == platform::windows && c == '\\');
}

// The part of a Windows path before its root: "C:" or "\\server\\share"
// (with the separators already turned into backslashes).
std::string_view windows_prefix(std::string_view p) {
  // A drive without a root stays relative to it: "C:a\..\b" becomes "C:b", not "C:\b".
  if (p.size() >= 2 && p[1] == ':') return p.substr(0, 2);
  if (p.size() > 2 && p[0] == '\\' && p[1] == '\\' && p[2] != '\\') {
    std::size_t server_end = p.find('\\', 2);
    if (server_end == std::string_view::npos) return p;
    std::size_t share_end = p.find('\\', server_end + 1);
    // An empty share name makes this no share at all: "\\server\\x" is then read as a plain rooted
    // path and becomes "\server\x".
    if (share_end == server_end + 1) return {};
    return p.substr(0,
                    share_end == std::string_view::npos ? p.size() : share_end);
  }
  return {};
}

}  // namespace

std::filesystem::path resolve_folder_of(const std::filesystem::path& invoked) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path folder = fs::absolute(invoked, ec).parent_path();
  if (ec) folder = invoked.parent_path();
  // Success clears ec, so an earlier failure of absolute() does not count in the return below.
  fs::path resolved = fs::canonical(folder, ec);
  return ec ? folder.lexically_normal() : resolved;
}

std::string normalized_path_text(std::string_view utf8, platform plat) {
  const char sep = plat == platform::windows ? '\\' : '/';
  std::string text(utf8);
  // Must come before windows_prefix(), which looks for backslashes only; this is how
  // "//server/share" is recognised too.
  for (char& c : text)
    if (is_separator(c, plat)) c = sep;

  std::string prefix;
  std::string_view rest = text;
  if (plat == platform::windows) {
    prefix = std::string(windows_prefix(rest));
    rest.remove_prefix(prefix.size());
  }
  std::size_t leading = 0;
  while (leading < rest.size() && rest[leading] == sep) ++leading;
  const bool rooted = leading > 0;
  if (rooted) {
    // POSIX keeps exactly two leading slashes: their meaning is left to the
    // system.
    prefix += (plat != platform::windows && leading == 2) ? std::string(2, sep)
                                                          : std::string(1, sep);
  }
  rest.remove_prefix(leading);

  // The parts are views into text, which must stay unchanged until they are joined.
  std::vector<std::string_view> parts;
  while (!rest.empty()) {
    std::size_t end = rest.find(sep);
    std::string_view part = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." removes the step before it, but not another "..": relative "a/../../b" gives
      // "../b". Under a root there is nothing above, so "/../b" gives "/b".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
        continue;
      }
      if (rooted) continue;
    }
    parts.push_back(part);
  }

  std::string out = prefix;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  if (out.empty()) out = ".";
  return out;
}

}  // namespace brisquel
