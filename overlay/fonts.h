#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/platform.h"

namespace brisquel {

/// The candidate font files for the platform, in the order they are tried.
std::vector<std::string> font_paths(platform plat);

/// The platform's stock fonts for the scripts its first fonts lack (Chinese,
/// Japanese, Korean, Thai, Indic, symbols), in the order they are tried
/// after font_paths(plat). None for other systems, whose fonts for a text
/// come from fontconfig (fontconfig_fonts).
std::vector<std::string> script_font_paths(platform plat);

/// Whether anything at all (file, folder, device) exists at a path.
using existence_test = std::function<bool(const std::string& path)>;

/// The file system's answer for an existence_test.
bool entry_exists(const std::string& path);

/// The pixel size the caption's lines are drawn at.
inline constexpr int caption_font_size_px = 48;

/// The characters of `chars` that the font file at `path` has no glyph for,
/// or nothing when the font cannot draw the caption at all.
using glyph_test = std::function<std::optional<std::u32string>(
    const std::string& path, std::u32string_view chars)>;

/// The glyph_test of the font files themselves, read with FreeType from the
/// file's first face (the face drawtext draws from a collection): the
/// characters without an entry in its character map. Nothing when the file
/// cannot be read as a font, or when the face cannot be set to
/// caption_font_size_px pixels, as a bitmap-only font such as a colour-emoji
/// one with its single strike refuses; drawtext would then stop the encode.
std::optional<std::u32string> missing_glyphs(const std::string& path,
                                             std::u32string_view chars);

/// Where drawtext puts the ink of one line of text, its border included:
/// pixels from the point given as the line's x and y, the right and bottom
/// edges exclusive. All 0 for an empty text, which draws nothing.
struct text_box {
  /// The width drawtext gives the line as text_w: the glyphs' advances.
  int text_w_px = 0;
  int left_px = 0;
  int right_px = 0;
  int top_px = 0;
  int bottom_px = 0;
  bool operator==(const text_box&) const = default;
};

/// A font file's first face opened with FreeType, to measure lines as
/// drawtext lays them out and draws them in it: glyph by glyph without
/// shaping, each at its advance and drawtext's kerning, the border a round
/// stroke around the outline.
class font_metrics {
 public:
  /// Nothing when the file cannot be read as a font.
  static std::unique_ptr<font_metrics> open(const std::string& path);
  ~font_metrics();
  font_metrics(const font_metrics&) = delete;
  font_metrics& operator=(const font_metrics&) = delete;

  /// The box of `text` drawn at `size_px` with a border `border_px` wide.
  /// Nothing when the face refuses the size or a glyph, as drawtext would.
  std::optional<text_box> measure(std::u32string_view text, int size_px,
                                  int border_px);

 private:
  struct state;
  explicit font_metrics(std::unique_ptr<state> s);
  std::unique_ptr<state> state_;
};

/// The first entry of font_paths(plat) that exists, logged as
/// "Using font: " + the entry, or nothing.
std::optional<std::string> find_font(
    platform plat, const existence_test& exists = entry_exists);

/// The fonts that may carry the camera name `name` on `plat`, in the order
/// they are tried: font_paths(plat), then script_font_paths(plat), and on
/// other systems fontconfig's fonts for the name's characters.
std::vector<std::string> name_font_candidates(platform plat,
                                              std::string_view name);

/// A font for the camera name and the name's characters it has no glyph
/// for (none when it covers the whole name).
struct name_font {
  std::string path;
  std::u32string missing;
};

/// Of the `candidates` that exist and can draw the caption, the first with a
/// glyph for every character of `name`; failing that, the one that lacks the
/// fewest (the earliest of equals). Nothing when no candidate is left. Takes
/// time linear in the name's length.
std::optional<name_font> choose_name_font(
    std::string_view name, const std::vector<std::string>& candidates,
    const existence_test& exists = entry_exists,
    const glyph_test& missing = missing_glyphs);

/// The characters of a camera name as a log line shows them: each followed
/// by its code point, as in "東 (U+6771), 𓀀 (U+13000)".
std::string describe_characters(std::u32string_view chars);

}  // namespace brisquel
