#include "overlay/filter.h"

#include <charconv>
#include <optional>

#include "base/log.h"

namespace brisquel {
namespace {

bool parse_whole_number(std::string_view field, long long& value) {
  if (field.empty()) return false;
  for (char c : field)
    if (c < '0' || c > '9') return false;
  auto [end, ec] =
      std::from_chars(field.data(), field.data() + field.size(), value);
  return ec == std::errc() && end == field.data() + field.size();
}

bool is_option_white_space(char c) {
  return c == ' ' || c == '\n' || c == '\t' || c == '\r';
}

struct font_layout {
  std::string cam_x, cam_y, date_x, date_y, clock_x, clock_y;
};

std::string drawtext(const std::optional<std::string>& font, std::string_view x,
                     std::string_view y, std::string_view text) {
  std::string out = "drawtext=";
  if (font) out += "fontfile='" + escape_filter_value(*font) + "':";
  out += "fontsize=" + std::to_string(caption_font_size_px) +
         ":fontcolor=white:borderw=4:bordercolor=black:x=";
  out += x;
  out += ":y=";
  out += y;
  out += ":text='";
  out += text;
  out += "'";
  return out;
}

// find_font has just seen the first font, so the choice finds at least that
// one unless it vanished in between; the caption then keeps it.
std::string camera_name_font(platform plat, std::string_view name,
                             const std::string& first_font,
                             const existence_test& exists) {
  std::optional<name_font> chosen =
      choose_name_font(name, name_font_candidates(plat, name), exists);
  if (!chosen) return first_font;
  if (chosen->path != first_font)
    log("Using font for the camera name: " + chosen->path);
  if (!chosen->missing.empty())
    log("WARNING: No font has a glyph for every character of the camera "
        "name; " +
        chosen->path + " has none for " + describe_characters(chosen->missing));
  return chosen->path;
}

}  // namespace

long long start_seconds(std::string_view time) {
  long long parts[3];
  std::size_t count = 0;
  std::size_t begin = 0;
  while (true) {
    std::size_t colon = time.find(':', begin);
    std::string_view field = time.substr(
        begin, colon == std::string_view::npos ? colon : colon - begin);
    if (count == 3 || !parse_whole_number(field, parts[count])) return 0;
    ++count;
    if (colon == std::string_view::npos) break;
    begin = colon + 1;
  }
  if (count != 3) return 0;
  // Fields too large for their seconds to fit count as no time at all.
  long long h_s, m_s, total;
  if (__builtin_mul_overflow(parts[0], 3600LL, &h_s) ||
      __builtin_mul_overflow(parts[1], 60LL, &m_s) ||
      __builtin_add_overflow(h_s, m_s, &total) ||
      __builtin_add_overflow(total, parts[2], &total))
    return 0;
  return total;
}

// The value sits between single quotes in the filter graph. The graph parser
// takes the quoted part literally and drops the quotes, so a quote can only
// be written by closing the quotes, escaping it and reopening ('\''). The
// option parser then reads the result unquoted, with backslash escapes and
// its own quotes, ends the value at ":" and strips unescaped white space at
// both ends, so backslash, quote, colon and that white space get a backslash.
std::string escape_filter_value(std::string_view text) {
  std::size_t lead = 0;
  while (lead < text.size() && is_option_white_space(text[lead])) ++lead;
  std::size_t trail = text.size();
  while (trail > lead && is_option_white_space(text[trail - 1])) --trail;

  std::string option_level;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\' || c == '\'' || c == ':' || i < lead || i >= trail)
      option_level += '\\';
    option_level += c;
  }

  std::string out;
  for (char c : option_level) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out;
}

// drawtext reads a backslash as "take the next character literally" and a
// percent sign as the start of a %{...} expansion.
std::string escape_overlay_text(std::string_view text) {
  std::string literal;
  for (char c : text) {
    if (c == '\\' || c == '%') literal += '\\';
    literal += c;
  }
  return escape_filter_value(literal);
}

std::string time_expr(long long start_s) {
  std::string s = std::to_string(start_s);
  return "%{eif\\:mod(trunc((" + s +
         "+t)/3600)\\,24)\\:d\\:2}\\:" + "%{eif\\:mod(trunc((" + s +
         "+t)/60)\\,60)\\:d\\:2}\\:" + "%{eif\\:mod(trunc(" + s +
         "+t)\\,60)\\:d\\:2}";
}

std::string build_overlay_filter(platform plat, std::string_view camera_name,
                                 std::string_view date, std::string_view time,
                                 const existence_test& exists) {
  long long start_s = start_seconds(time);
  std::optional<std::string> font = find_font(plat, exists);
  std::string safe_cam = escape_overlay_text(camera_name);
  std::string safe_date = escape_overlay_text(date);
  std::string clock = time_expr(start_s);
  if (!font) log("WARNING: No standard font found, using FFmpeg default");
  std::optional<std::string> cam_font = font;
  if (font) cam_font = camera_name_font(plat, camera_name, *font, exists);

  font_layout at = font ? font_layout{"20",    "h-60",          "(w-text_w-20)",
                                      "h-120", "(w-text_w-20)", "h-60"}
                        : font_layout{"20",         "main_h-180", "20",
                                      "main_h-120", "20",         "main_h-60"};
  return drawtext(cam_font, at.cam_x, at.cam_y, safe_cam) + "," +
         drawtext(font, at.date_x, at.date_y, safe_date) + "," +
         drawtext(font, at.clock_x, at.clock_y, clock);
}

}  // namespace brisquel
