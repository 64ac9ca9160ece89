#include "overlay/filter.h"

#include <algorithm>
#include <charconv>
#include <memory>
#include <optional>

#include "base/log.h"
#include "base/text.h"
#include "overlay/layout.h"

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

std::string drawtext(const std::optional<std::string>& font,
                     const caption_layout& layout, line_place at,
                     std::string_view text) {
  const std::string margin = std::to_string(layout.margin_px);
  std::string out = "drawtext=";
  if (font) out += "fontfile='" + escape_filter_value(*font) + "':";
  out += "fontsize=" + std::to_string(layout.font_size_px) +
         ":fontcolor=white:borderw=" + std::to_string(layout.border_w_px) +
         ":bordercolor=black:x=";
  out += at.side == edge::left ? margin : "(w-text_w-" + margin + ")";
  out += ":y=";
  out += layout.height;
  out += "-" + std::to_string(at.rise_px);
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

// A running text's every form, standing for all it shows: `form` with each
// '0' replaced by one digit, for each digit.
std::vector<std::u32string> digit_forms(std::u32string_view form) {
  std::vector<std::u32string> forms;
  for (char32_t digit = U'0'; digit <= U'9'; ++digit) {
    std::u32string text(form);
    std::replace(text.begin(), text.end(), U'0', digit);
    forms.push_back(std::move(text));
  }
  return forms;
}

// The layout measured in the caption's fonts; nothing when a font cannot
// be read or measured, and the corner layout stays.
std::optional<fitted_caption> fit_to_frame(frame_size frame,
                                           const caption_values& caption,
                                           const std::string& name_font,
                                           const std::string& font) {
  std::unique_ptr<font_metrics> main = font_metrics::open(font);
  std::unique_ptr<font_metrics> for_name =
      name_font == font ? nullptr : font_metrics::open(name_font);
  font_metrics* name_metrics = name_font == font ? main.get() : for_name.get();
  if (!main || !name_metrics) return std::nullopt;
  const auto measure_in = [](font_metrics* m) {
    return [m](std::u32string_view text, int size_px, int border_px) {
      return m->measure(text, size_px, border_px);
    };
  };
  caption_lines lines;
  lines.camera_name = decode_utf8(caption.camera_name);
  // With a record the date runs as MM-DD-YYYY.
  lines.dates = caption.record
                    ? digit_forms(U"00-00-0000")
                    : std::vector<std::u32string>{decode_utf8(caption.date)};
  lines.clocks = digit_forms(U"00:00:00");
  return fit_caption(frame, lines, measure_in(name_metrics),
                     measure_in(main.get()));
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

// drawtext's pts function adds its offset to the frame's time and breaks
// the sum down as UTC, which the local seconds stand in for here; its
// colons are escaped as the clock's are.
std::string date_expr(std::int64_t local_s) {
  return "%{pts\\:gmtime\\:" + std::to_string(local_s) + "\\:%m-%d-%Y}";
}

namespace {

// Microseconds as seconds with six decimals.
std::string decimal_seconds(std::int64_t us) {
  const std::uint64_t magnitude = us < 0 ? 0 - static_cast<std::uint64_t>(us)
                                         : static_cast<std::uint64_t>(us);
  std::string fraction = std::to_string(magnitude % 1000000);
  fraction.insert(0, 6 - fraction.size(), '0');
  return (us < 0 ? "-" : "") + std::to_string(magnitude / 1000000) + "." +
         fraction;
}

// A stretch's local time in microseconds since 1970 less its frame's time:
// what the frame's time is added to. The expressions keep it whole, and
// whole numbers below 2^53 add up exactly in FFmpeg's doubles. The frame's
// time is rounded down, so one microsecond more keeps a frame a whole number
// of seconds after the record at or just above its second, past the
// rounding of the sum and of the division into seconds (under 0.8 us at
// the largest times a record holds); frames lie further apart than that.
std::int64_t clock_base_us(const clock_stretch& s) {
  return s.local_s() * 1000000 - s.from_us + 1;
}

// Terms added in groups: FFmpeg refuses an expression more than 100 levels
// deep, and a chain of sums is a level per term.
constexpr std::size_t terms_per_group = 40;

// FFmpeg's expression for the value that changes from stretch to stretch:
// the first stretch's, plus each later stretch's change from the one
// before from its frame on. The threshold lies a microsecond below the
// rounded-down frame time, so that frame, and no earlier one, takes it.
std::string stretch_base_us(const std::vector<clock_stretch>& stretches) {
  std::string out = std::to_string(clock_base_us(stretches.front()));
  std::string group;
  std::size_t in_group = 0;
  for (std::size_t i = 1; i < stretches.size(); ++i) {
    const std::int64_t change =
        clock_base_us(stretches[i]) - clock_base_us(stretches[i - 1]);
    if (change == 0) continue;
    if (!group.empty() || change > 0) group += change < 0 ? "" : "+";
    group += std::to_string(change) + "*gte(t," +
             decimal_seconds(stretches[i].from_us - 1) + ")";
    if (++in_group == terms_per_group) {
      out += "+(" + group + ")";
      group.clear();
      in_group = 0;
    }
  }
  if (!group.empty()) out += "+(" + group + ")";
  return out;
}

// The frame's local time as whole seconds since 1970.
std::string local_seconds(const std::vector<clock_stretch>& stretches) {
  return "floor((" + stretch_base_us(stretches) + "+t*1000000)/1000000)";
}

// An expression's commas escaped as the clock's are, for a drawtext text.
std::string in_text(std::string expr) {
  std::string out;
  for (char c : expr) {
    if (c == ',') out += '\\';
    out += c;
  }
  return out;
}

std::string eif(const std::string& expr, int digits) {
  return "%{eif\\:" + in_text(expr) + "\\:d\\:" + std::to_string(digits) + "}";
}

}  // namespace

std::string stretch_time_expr(const std::vector<clock_stretch>& stretches) {
  const std::string s = local_seconds(stretches);
  return eif("mod(floor(" + s + "/3600),24)", 2) +
         "\\:" + eif("mod(floor(" + s + "/60),60)", 2) +
         "\\:" + eif("mod(" + s + ",60)", 2);
}

// The civil date of the day number (days since 1970-01-01), computed as
// base/calendar's civil_from_days() does, in FFmpeg's expression language:
// st() and ld() keep the steps in its variables 0 to 5.
std::string stretch_date_expr(const std::vector<clock_stretch>& stretches) {
  const std::string steps =
      "st(0,floor(" + local_seconds(stretches) +
      "/86400)+719468);"
      "st(1,floor(ld(0)/146097));"
      "st(2,ld(0)-ld(1)*146097);"
      "st(3,floor((ld(2)-floor(ld(2)/1460)+floor(ld(2)/36524)-"
      "floor(ld(2)/146096))/365));"
      "st(4,ld(2)-(365*ld(3)+floor(ld(3)/4)-floor(ld(3)/100)));"
      "st(5,floor((5*ld(4)+2)/153));";
  return eif(steps + "ld(5)+if(lt(ld(5),10),3,-9)", 2) + "-" +
         eif(steps + "ld(4)-floor((153*ld(5)+2)/5)+1", 2) + "-" +
         eif(steps + "ld(3)+ld(1)*400+gte(ld(5),10)", 4);
}

std::string build_overlay_filter(platform plat, const caption_values& caption,
                                 const existence_test& exists,
                                 std::optional<frame_size> frame,
                                 std::string* drawn_name) {
  std::optional<std::string> font = find_font(plat, exists);
  if (!font) log("WARNING: No standard font found, using FFmpeg default");
  std::optional<std::string> name_font = font;
  if (font)
    name_font = camera_name_font(plat, caption.camera_name, *font, exists);

  caption_layout layout = font ? corner_layout() : stacked_layout(frame);
  std::string name = caption.camera_name;
  if (font && frame && frame->width_px > 0 && frame->height_px > 0) {
    if (std::optional<fitted_caption> fitted =
            fit_to_frame(*frame, caption, *name_font, *font)) {
      layout = fitted->layout;
      if (fitted->name_shortened) {
        name = encode_utf8(fitted->camera_name);
        log("WARNING: The camera name is too long for the " +
            std::to_string(frame->width_px) + "x" +
            std::to_string(frame->height_px) +
            " frame; the caption shows its start: " + name);
      }
    }
  }

  const std::vector<clock_stretch>& stretches = caption.stretches;
  // One stretch from the first frame's time draws what the record alone
  // does.
  const bool stepped = caption.record && !stretches.empty() &&
                       (stretches.size() > 1 || stretches.front().from_us != 0);
  const std::string date_text =
      stepped ? stretch_date_expr(stretches)
      : caption.record
          ? date_expr(caption.record->utc_s +
                      std::int64_t{caption.record->gmt_offset} * 3600)
          : escape_overlay_text(caption.date);
  const std::string clock_text = stepped
                                     ? stretch_time_expr(stretches)
                                     : time_expr(start_seconds(caption.time));
  if (drawn_name) *drawn_name = name;
  return drawtext(name_font, layout, layout.camera_name,
                  escape_overlay_text(name)) +
         "," + drawtext(font, layout, layout.date, date_text) + "," +
         drawtext(font, layout, layout.clock, clock_text);
}

}  // namespace brisquel
