#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "driver/startup.h"

namespace brisquel {

/// The program's arguments as UTF-8, program name first.
using argument_list = std::vector<std::string>;

/// Logs the banner, the arguments, their count and the default folder, then
/// turns the first argument (or, without one, the default folder) into the
/// ordered list of videos, logging what it found. Does not pause.
std::vector<std::filesystem::path> select_videos(const settings& s,
                                                 const argument_list& args);

/// Splits a selection at every comma, trims white space from each piece and
/// drops the pieces left empty.
std::vector<std::string> split_selection(std::string_view argument);

}  // namespace brisquel
