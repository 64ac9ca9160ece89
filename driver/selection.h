#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/startup.h"

namespace brisquel {

/// The program's arguments as UTF-8, program name first.
using argument_list = std::vector<std::string>;

/// Logs the banner, the arguments, their count and the default folder, then
/// turns the arguments (or, without one, the default folder) into the
/// ordered list of videos, logging what it found. The pieces of every
/// argument after the program's name, in order, are the selection, as if
/// the arguments were joined with commas; on Windows (s.plat) a piece's
/// trailing '"' characters are dropped before it is looked up. Folders are
/// searched through all their subfolders (links to folders below them are not
/// entered), their own files first, in listing order, and yield the folder
/// joined with the path below it; a folder that cannot be read is named in
/// a "WARNING: " line. A scanned name counts when it ends in ".mp4" in any
/// case, a named file when its extension, lowercased, is ".mp4"; a named
/// file is listed absolute with links resolved. Names holding "_overlay.mp4"
/// (in any case) never count. Videos that would have one copy between them
/// (Gate.mp4 and Gate.MP4 in one folder) are named in a "WARNING: " line. A
/// default folder that default_folder_refusal() refuses is not searched; on
/// Windows a search of it that finds nothing ends with a line saying how
/// to select videos.
/// Does not pause.
std::vector<std::filesystem::path> select_videos(const settings& s,
                                                 const argument_list& args);

/// A selection piece as it is looked up: itself, except on Windows (plat),
/// where its trailing '"' characters and the white space before them are
/// dropped, and a drive left bare by that ("D:") gets its root back ("D:\").
std::string lookup_form(std::string piece, platform plat);

/// The folder searched when no selection is given: the current working
/// folder in a packaged run, the program's own folder in a source run.
std::filesystem::path default_folder(const settings& s);

/// The line logged instead of searching the default folder when that folder
/// is the user's home folder (`home_dir`) or the file system's root, where
/// a double-click in Finder starts a program; nothing when it is any other
/// folder, one below home included.
std::optional<std::string> default_folder_refusal(
    const std::filesystem::path& folder, const std::filesystem::path& home_dir);

/// Splits a selection at every comma, trims white space from each piece and
/// drops the pieces left empty.
std::vector<std::string> split_selection(std::string_view argument);

}  // namespace brisquel
