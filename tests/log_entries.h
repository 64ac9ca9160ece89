#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace brisquel::testing {

/// The messages of a log file's entries, time stamps removed. An entry is a
/// stamped line together with the unstamped lines after it, as one message
/// that holds line breaks was written.
std::vector<std::string> log_entries(std::string_view log_text);

/// Whether text matches pattern, in which each '*' stands for any run of
/// characters (line breaks included) and every other character for itself.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace brisquel::testing
