#include "tests/log_entries.h"

namespace brisquel::testing {
namespace {

// "[YYYY-MM-DD HH:MM:SS] "
bool is_stamp(std::string_view line) {
  static constexpr std::string_view shape = "[dddd-dd-dd dd:dd:dd] ";
  if (line.size() < shape.size()) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    char c = line[i];
    if (shape[i] == 'd' ? (c < '0' || c > '9') : c != shape[i]) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> log_entries(std::string_view log_text) {
  std::vector<std::string> entries;
  std::size_t pos = 0;
  while (pos < log_text.size()) {
    std::size_t end = log_text.find('\n', pos);
    if (end == std::string_view::npos) end = log_text.size();
    std::string_view line = log_text.substr(pos, end - pos);
    if (is_stamp(line))
      entries.emplace_back(line.substr(22));
    else if (!entries.empty())
      entries.back().append("\n").append(line);
    else
      entries.emplace_back(line);
    pos = end + 1;
  }
  return entries;
}

bool glob_match(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace brisquel::testing
