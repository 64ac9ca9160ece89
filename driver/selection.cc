#include "driver/selection.h"

#include <cctype>
#include <set>
#include <string>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "base/files.h"
#include "base/interrupt.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/text.h"
#include "overlay/output_files.h"

namespace brisquel {
namespace {

namespace fs = std::filesystem;

// Only ASCII letters need folding: no other character lowercases into the
// letters of ".mp4" or "_overlay.mp4".
std::string ascii_lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() &&
         text.substr(text.size() - tail.size()) == tail;
}

bool is_own_output(const std::string& name) {
  return ascii_lower(name).find("_overlay.mp4") != std::string::npos;
}

// Camera cards often write ".MP4": the case of the extension never counts.
bool scan_takes(const std::string& name) {
  return ends_with(ascii_lower(name), ".mp4") && !is_own_output(name);
}

// The extension as the user sees it: leading dots belong to the stem, so
// ".mp4" alone has none.
std::string extension_of(const std::string& name) {
  std::size_t first = name.find_first_not_of('.');
  if (first == std::string::npos) return {};
  std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot < first) return {};
  return name.substr(dot);
}

bool named_file_takes(const std::string& name) {
  return ascii_lower(extension_of(name)) == ".mp4" && !is_own_output(name);
}

// The folder's own files first, then each subfolder in turn, in listing
// order. Links to folders are not entered; a folder that cannot be read
// adds what was read of it and a warning. An interrupt ends the scan where
// it is, since the run ends with it.
void collect_videos(const fs::path& folder, std::vector<fs::path>& out) {
  std::vector<fs::path> subfolders;
  std::error_code ec;
  for (sys::folder_entry& entry : sys::list_folder(folder, ec)) {
    if (received_interrupt()) return;
    if (entry.kind == sys::file_kind::folder) {
      if (!entry.is_link) subfolders.push_back(std::move(entry.path));
    } else if (entry.kind == sys::file_kind::regular &&
               scan_takes(path_to_utf8(entry.path.filename()))) {
      out.push_back(std::move(entry.path));
    }
  }
  if (ec)
    log("WARNING: Cannot read folder " + path_to_utf8(folder) + ": " +
        ec.message());
  for (const fs::path& sub : subfolders) {
    if (received_interrupt()) return;
    collect_videos(sub, out);
  }
}

// Gate.mp4 and Gate.MP4 in one folder both have with_overlay/Gate_overlay.mp4
// for their copy: whichever comes second is skipped once the first has it.
void warn_of_shared_copies(const std::vector<fs::path>& videos, platform plat) {
  const char separator = plat == platform::windows ? '\\' : '/';
  std::unordered_map<std::string, const fs::path*> first_of;
  std::set<std::pair<std::string, std::string>> warned;
  for (const fs::path& video : videos) {
    const fs::path output = output_path(video);
    const auto [it, inserted] =
        first_of.try_emplace(path_to_utf8(output), &video);
    if (inserted || *it->second == video) continue;
    const std::string first = path_to_utf8(it->second->filename());
    const std::string second = path_to_utf8(video.filename());
    if (!warned.emplace(first, second).second) continue;
    log("WARNING: " + first + " and " + second + " in " +
        path_to_utf8(video.parent_path()) + " have one copy, with_overlay" +
        separator + path_to_utf8(output.filename()) + ": " + second +
        " is skipped once " + first + " has it");
  }
}

std::string argument_vector_text(const argument_list& args) {
  std::string out = "[";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ", ";
    out += quoted_literal(args[i]);
  }
  return out + "]";
}

}  // namespace

// No Windows path holds a '"', and the C runtime's rules turn the closing
// '\"' of a quoted folder ("D:\cam1\") into a literal one. Of a quoted
// drive ("D:\") that leaves "D:", which names the drive's current folder,
// so the root's backslash comes back.
std::string lookup_form(std::string piece, platform plat) {
  if (plat != platform::windows) return piece;
  bool quote_dropped = false;
  while (!piece.empty() && piece.back() == '"') {
    piece.pop_back();
    quote_dropped = true;
  }
  piece = trim_white_space(piece);
  const bool bare_drive = piece.size() == 2 && piece[1] == ':' &&
                          std::isalpha(static_cast<unsigned char>(piece[0]));
  if (quote_dropped && bare_drive) piece += '\\';
  return piece;
}

namespace {

// A drag of several items passes each as an argument of its own; together
// they read as one selection joined with commas.
std::vector<std::string> selection_pieces(const argument_list& args,
                                          platform plat) {
  std::vector<std::string> pieces;
  for (std::size_t i = 1; i < args.size(); ++i)
    for (std::string& piece : split_selection(args[i])) {
      std::string looked_up = lookup_form(std::move(piece), plat);
      if (!looked_up.empty()) pieces.push_back(std::move(looked_up));
    }
  return pieces;
}

std::vector<fs::path> select_pieces(const settings& s,
                                    const argument_list& args) {
  std::vector<fs::path> videos;
  for (const std::string& piece : selection_pieces(args, s.plat)) {
    fs::path p = path_from_utf8(piece);
    const sys::file_kind kind = sys::kind_of(p);
    if (kind == sys::file_kind::folder) {
      std::vector<fs::path> found;
      collect_videos(p, found);
      log("Found " + std::to_string(found.size()) +
          " video(s) in folder: " + normalized_path_text(piece, s.plat));
      for (std::size_t i = 0; i < found.size() && i < 2; ++i)
        log("  Video path: " + path_to_utf8(found[i]) +
            " (parent: " + path_to_utf8(found[i].parent_path()) + ")");
      videos.insert(videos.end(), found.begin(), found.end());
    } else if (kind == sys::file_kind::regular &&
               named_file_takes(path_to_utf8(p.filename()))) {
      std::error_code ec;
      fs::path resolved = sys::resolved_path(p, ec);
      if (ec) continue;
      videos.push_back(resolved);
      log("Added file: " + normalized_path_text(piece, s.plat));
    }
  }
  log("Processing " + std::to_string(videos.size()) + " selected video(s)");
  warn_of_shared_copies(videos, s.plat);
  return videos;
}

}  // namespace

std::vector<std::string> split_selection(std::string_view argument) {
  std::vector<std::string> pieces;
  while (true) {
    std::size_t comma = argument.find(',');
    std::string piece = trim_white_space(argument.substr(0, comma));
    if (!piece.empty()) pieces.push_back(piece);
    if (comma == std::string_view::npos) return pieces;
    argument.remove_prefix(comma + 1);
  }
}

std::optional<std::string> default_folder_refusal(const fs::path& folder,
                                                  const fs::path& home_dir) {
  std::error_code ec;
  if (!home_dir.empty() && fs::equivalent(folder, home_dir, ec))
    return "Started in the home folder: drag a folder onto Brisquel, or start "
           "it inside the folder to search it";
  fs::path resolved = fs::weakly_canonical(folder, ec);
  if (!ec && !resolved.empty() && !resolved.has_relative_path())
    return "Started in the root folder: drag a folder onto Brisquel, or start "
           "it inside the folder to search it";
  return std::nullopt;
}

fs::path default_folder(const settings& s) {
  if (s.mode == run_mode::source) return s.program_dir;
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  return ec ? fs::path(".") : cwd;
}

std::vector<fs::path> select_videos(const settings& s,
                                    const argument_list& args) {
  log("=== Brisquel Started ===");
  log("Arguments received: " + argument_vector_text(args));
  log("Number of arguments: " + std::to_string(args.size()));
  fs::path folder = default_folder(s);
  log("Folder: " + path_to_utf8(folder));

  if (args.size() >= 2) return select_pieces(s, args);

  if (std::optional<std::string> refusal =
          default_folder_refusal(folder, s.home_dir)) {
    log(*refusal);
    return {};
  }
  std::vector<fs::path> videos;
  collect_videos(folder, videos);
  log("Found " + std::to_string(videos.size()) + " video(s) in folder");
  warn_of_shared_copies(videos, s.plat);
  // A double-click in Explorer starts the program without a selection.
  if (videos.empty() && s.plat == platform::windows)
    log("To select videos, drag a folder or videos onto brisquel.exe");
  return videos;
}

}  // namespace brisquel
