// The caption filter over arbitrary camera names, dates and time texts. A
// reader of the three levels at which FFmpeg parses a -vf text must get
// every drawn text back exactly:
//   1. the filter-graph parser splits the graph at "," into filters and
//      reads each filter's option text as one token (av_get_token with the
//      terminators "[],;");
//   2. the option parser splits that text at ":" into key=value pairs and
//      reads each value as a token again (av_get_token with ":");
//   3. drawtext expands its text: a backslash takes the next character
//      literally, "%{" starts a function whose arguments are tokens ended
//      by ":" or "}", and any other "%" is an error ("Stray %").
// A token (av_get_token) drops leading white space, takes the character
// after a backslash literally, takes everything between single quotes
// literally, ends at a terminator outside quotes and drops trailing white
// space that is neither quoted nor escaped. White space is " \n\t\r".
//
// Input: one byte of flags (bit 0: a font is found), then the camera name,
// the date and the time text, separated by zero bytes (texts reach FFmpeg
// as arguments, which cannot hold one).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/platform.h"
#include "fuzz/fuzz_support.h"
#include "overlay/filter.h"

namespace {

using brisquel::fuzz::check;
using brisquel::fuzz::hex;

constexpr std::string_view white_space = " \n\t\r";

bool is_white(char c) { return white_space.find(c) != std::string_view::npos; }

std::string get_token(std::string_view& buf, std::string_view term) {
  while (!buf.empty() && is_white(buf.front())) buf.remove_prefix(1);
  std::string out;
  std::size_t end = 0;  // output before this was quoted or escaped
  while (!buf.empty() && term.find(buf.front()) == std::string_view::npos) {
    char c = buf.front();
    buf.remove_prefix(1);
    if (c == '\\' && !buf.empty()) {
      out += buf.front();
      buf.remove_prefix(1);
      end = out.size();
    } else if (c == '\'') {
      while (!buf.empty() && buf.front() != '\'') {
        out += buf.front();
        buf.remove_prefix(1);
      }
      if (!buf.empty()) {
        buf.remove_prefix(1);
        end = out.size();
      }
    } else {
      out += c;
    }
  }
  while (out.size() > end && is_white(out.back())) out.pop_back();
  return out;
}

struct parsed_filter {
  std::string name;
  std::string options;
};

// Level 1. Link labels and chains (";") are not expected in a -vf text of
// ours and count as a failure.
std::optional<std::vector<parsed_filter>> parse_graph(std::string_view g) {
  std::vector<parsed_filter> filters;
  while (true) {
    while (!g.empty() && is_white(g.front())) g.remove_prefix(1);
    if (!g.empty() && g.front() == '[') return std::nullopt;
    parsed_filter f;
    f.name = get_token(g, "=,;[");
    if (f.name.empty()) return std::nullopt;
    if (!g.empty() && g.front() == '=') {
      g.remove_prefix(1);
      f.options = get_token(g, "[],;");
    }
    filters.push_back(std::move(f));
    while (!g.empty() && is_white(g.front())) g.remove_prefix(1);
    if (g.empty()) return filters;
    if (g.front() != ',') return std::nullopt;
    g.remove_prefix(1);
  }
}

bool is_key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '/' || c == '.';
}

using option_list = std::vector<std::pair<std::string, std::string>>;

// Level 2. Every option of ours is written with its key.
std::optional<option_list> parse_options(std::string_view args) {
  option_list options;
  while (!args.empty()) {
    while (!args.empty() && is_white(args.front())) args.remove_prefix(1);
    std::string key;
    while (!args.empty() && is_key_char(args.front())) {
      key += args.front();
      args.remove_prefix(1);
    }
    while (!args.empty() && is_white(args.front())) args.remove_prefix(1);
    if (key.empty() || args.empty() || args.front() != '=') return std::nullopt;
    args.remove_prefix(1);
    std::string value = get_token(args, ":");
    options.emplace_back(std::move(key), std::move(value));
    if (!args.empty()) args.remove_prefix(1);
  }
  return options;
}

struct text_piece {
  bool function = false;
  std::string literal;            // when !function
  std::vector<std::string> args;  // when function
};

// Level 3.
std::optional<std::vector<text_piece>> expand_text(std::string_view text) {
  std::vector<text_piece> pieces;
  auto literal = [&](char c) {
    if (pieces.empty() || pieces.back().function) pieces.emplace_back();
    pieces.back().literal += c;
  };
  while (!text.empty()) {
    if (text.front() == '\\' && text.size() > 1) {
      literal(text[1]);
      text.remove_prefix(2);
    } else if (text.front() == '%') {
      text.remove_prefix(1);
      if (text.empty() || text.front() != '{') return std::nullopt;
      text.remove_prefix(1);
      text_piece f;
      f.function = true;
      while (true) {
        f.args.push_back(get_token(text, ":}"));
        if (text.empty()) return std::nullopt;
        char c = text.front();
        text.remove_prefix(1);
        if (c == '}') break;
      }
      pieces.push_back(std::move(f));
    } else {
      literal(text.front());
      text.remove_prefix(1);
    }
  }
  return pieces;
}

std::string drawn_text(const std::vector<text_piece>& pieces) {
  if (pieces.empty()) return {};
  check(pieces.size() == 1 && !pieces[0].function,
        "a caption text holds no function");
  return pieces[0].literal;
}

const std::string* option(const option_list& options, std::string_view key) {
  for (const auto& [k, v] : options)
    if (k == key) return &v;
  return nullptr;
}

std::vector<std::string> split_input(std::string_view rest) {
  std::vector<std::string> fields(3);
  for (std::size_t i = 0; i < 3; ++i) {
    std::size_t zero = rest.find('\0');
    fields[i] = std::string(rest.substr(0, zero));
    if (zero == std::string_view::npos) break;
    rest.remove_prefix(zero + 1);
  }
  return fields;
}

void check_clock(const std::vector<text_piece>& pieces, long long start_s) {
  std::string s = std::to_string(start_s);
  std::vector<std::vector<std::string>> calls = {
      {"eif", "mod(trunc((" + s + "+t)/3600),24)", "d", "2"},
      {"eif", "mod(trunc((" + s + "+t)/60),60)", "d", "2"},
      {"eif", "mod(trunc(" + s + "+t),60)", "d", "2"}};
  check(pieces.size() == 5, "the clock is three calls between two colons");
  for (std::size_t i = 0; i < 5; ++i) {
    if (i % 2 == 1) {
      check(!pieces[i].function && pieces[i].literal == ":",
            "the clock's fields are joined by colons");
    } else {
      check(pieces[i].function && pieces[i].args == calls[i / 2],
            "the clock's calls read as written");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  brisquel::fuzz::quiet_log();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size == 0) return 0;
  bool font = (data[0] & 1) != 0;
  std::vector<std::string> in = split_input(
      std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  const std::string& name = in[0];
  const std::string& date = in[1];
  const std::string& time = in[2];
  const std::string font_path = "/Library/Fonts/Arial.ttf";

  // macOS names its fonts for other scripts, where Linux would ask
  // fontconfig about every input's characters.
  std::string vf = brisquel::build_overlay_filter(
      brisquel::platform::macos, {name, date, time, std::nullopt},
      [&](const std::string& p) { return font && p == font_path; });

  std::optional<std::vector<parsed_filter>> filters = parse_graph(vf);
  check(filters.has_value(), "the graph parses", vf);
  check(filters->size() == 3, "the graph holds three filters", vf);
  std::vector<std::string> texts;
  for (const parsed_filter& f : *filters) {
    check(f.name == "drawtext", "every filter is drawtext", vf);
    std::optional<option_list> options = parse_options(f.options);
    check(options.has_value(), "the options parse", f.options);
    check(options->size() == (font ? 8u : 7u), "every option is its own",
          f.options);
    check(options->back().first == "text", "text is the last option",
          f.options);
    if (font) {
      const std::string* file = option(*options, "fontfile");
      check(file && *file == font_path, "the font file reads back", vf);
    }
    std::optional<std::vector<text_piece>> pieces =
        expand_text(options->back().second);
    check(pieces.has_value(), "drawtext expands the text", vf);
    if (texts.size() < 2)
      texts.push_back(drawn_text(*pieces));
    else
      check_clock(*pieces, brisquel::start_seconds(time));
  }
  check(texts[0] == name, "the camera name is drawn as given",
        hex(name) + " in " + vf);
  check(texts[1] == date, "the date is drawn as given",
        hex(date) + " in " + vf);

  // A file option (no drawtext expansion) through the first two levels.
  std::string file_filter =
      "drawtext=fontfile='" + brisquel::escape_filter_value(name) + "':text=x";
  filters = parse_graph(file_filter);
  check(filters && filters->size() == 1, "a file option's graph parses",
        file_filter);
  std::optional<option_list> options = parse_options(filters->front().options);
  check(options && options->size() == 2 && options->front().second == name,
        "a file option reads back as given", hex(name) + " in " + file_filter);
  return 0;
}
