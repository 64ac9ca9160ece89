#include "overlay/fonts.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H
#include FT_STROKER_H

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "base/log.h"
#include "base/paths.h"
#include "base/text.h"
#include "overlay/system_fonts.h"

namespace brisquel {
namespace {

const char* const windows_fonts = "C:/Windows/Fonts/";

// FreeType opens a named file with the narrow C library, which on Windows
// reads the name in the ANSI code page; a stream of our own opens it by its
// wide name there and by its bytes elsewhere.
unsigned long read_stream(FT_Stream stream, unsigned long offset,
                          unsigned char* buffer, unsigned long count) {
  auto* in = static_cast<std::ifstream*>(stream->descriptor.pointer);
  in->clear();
  in->seekg(static_cast<std::streamoff>(offset));
  // A call without a count only moves: FreeType wants 0 for success.
  if (count == 0) return in->good() ? 0 : 1;
  in->read(reinterpret_cast<char*>(buffer),
           static_cast<std::streamsize>(count));
  return static_cast<unsigned long>(in->gcount());
}

struct library_done {
  void operator()(FT_Library l) const { FT_Done_FreeType(l); }
};
struct face_done {
  void operator()(FT_Face f) const { FT_Done_Face(f); }
};

struct glyph_done {
  void operator()(FT_Glyph g) const { FT_Done_Glyph(g); }
};
struct stroker_done {
  void operator()(FT_Stroker s) const { FT_Stroker_Done(s); }
};

// Each character once, in the order of first appearance. A record's name
// has no length limit, so this must stay linear in it.
std::u32string distinct(std::u32string_view chars) {
  std::unordered_set<char32_t> seen;
  std::u32string out;
  for (char32_t c : chars)
    if (seen.insert(c).second) out += c;
  return out;
}

void append_code_point(std::string& out, char32_t c) {
  static const char digits[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned long v = c; v != 0 || hex.size() < 4; v >>= 4)
    hex.insert(hex.begin(), digits[v & 15]);
  out += "U+" + hex;
}

}  // namespace

// A font file's first face, read through a stream of our own.
struct opened_font {
  std::ifstream in;
  FT_StreamRec stream{};
  std::unique_ptr<FT_LibraryRec_, library_done> library;
  std::unique_ptr<FT_FaceRec_, face_done> face;
};

namespace {

// Nothing when the file cannot be read as a font.
std::unique_ptr<opened_font> open_font(const std::string& path) {
  auto font = std::make_unique<opened_font>();
  font->in.open(path_from_utf8(path), std::ios::binary);
  if (!font->in) return nullptr;
  font->in.seekg(0, std::ios::end);
  const std::streamoff size = font->in.tellg();
  if (size <= 0) return nullptr;

  FT_Library raw_library = nullptr;
  if (FT_Init_FreeType(&raw_library) != 0) return nullptr;
  font->library.reset(raw_library);

  font->stream.size = static_cast<unsigned long>(size);
  font->stream.descriptor.pointer = &font->in;
  font->stream.read = read_stream;
  FT_Open_Args args{};
  args.flags = FT_OPEN_STREAM;
  args.stream = &font->stream;
  FT_Face raw_face = nullptr;
  if (FT_Open_Face(font->library.get(), &args, 0, &raw_face) != 0)
    return nullptr;
  font->face.reset(raw_face);
  return font;
}

}  // namespace

std::vector<std::string> font_paths(platform plat) {
  if (plat == platform::windows)
    return {"C:/Windows/Fonts/arial.ttf", "C:/Windows/Fonts/Arial.ttf",
            "C:/Windows/Fonts/calibri.ttf"};
  std::vector<std::string> paths = {
      "/System/Library/Fonts/Supplemental/Arial.ttf",
      "/System/Library/Fonts/Helvetica.ttc",
      "/System/Library/Fonts/SFNSText.ttf", "/Library/Fonts/Arial.ttf"};
  // Linux has none of the Apple fonts; without these a Linux run would fall
  // back to the stacked layout.
  if (plat == platform::other) {
    paths.push_back("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    paths.push_back(
        "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf");
  }
  return paths;
}

bool entry_exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path_from_utf8(path), ec);
}

std::optional<std::string> find_font(platform plat,
                                     const existence_test& exists) {
  for (const std::string& path : font_paths(plat)) {
    if (exists(path)) {
      log("Using font: " + path);
      return path;
    }
  }
  return std::nullopt;
}

std::vector<std::string> script_font_paths(platform plat) {
  if (plat == platform::windows) {
    std::vector<std::string> paths;
    // Microsoft YaHei, Yu Gothic, MS Gothic, Malgun Gothic, Leelawadee UI,
    // Leelawadee and Tahoma for Thai, Nirmala UI (a collection since
    // Windows 11), Segoe UI Symbol.
    for (const char* file :
         {"msyh.ttc", "YuGothR.ttc", "msgothic.ttc", "malgun.ttf",
          "LeelawUI.ttf", "leelawad.ttf", "tahoma.ttf", "Nirmala.ttc",
          "Nirmala.ttf", "seguisym.ttf"})
      paths.push_back(windows_fonts + std::string(file));
    return paths;
  }
  if (plat == platform::macos)
    // PingFang left /System/Library/Fonts for the font services' reserved
    // folder in macOS 11.
    return {"/System/Library/Fonts/PingFang.ttc",
            "/System/Library/PrivateFrameworks/FontServices.framework/"
            "Resources/Reserved/PingFangUI.ttc",
            "/System/Library/Fonts/ヒラギノ角ゴシック W3.ttc",
            "/System/Library/Fonts/AppleSDGothicNeo.ttc",
            "/System/Library/Fonts/Thonburi.ttc",
            "/System/Library/Fonts/Supplemental/Arial Unicode.ttf",
            "/Library/Fonts/Arial Unicode.ttf"};
  return {};
}

std::optional<std::u32string> missing_glyphs(const std::string& path,
                                             std::u32string_view chars) {
  std::unique_ptr<opened_font> font = open_font(path);
  if (!font) return std::nullopt;
  // drawtext sets this size before it draws anything and stops the encode
  // when the face refuses it.
  if (FT_Set_Pixel_Sizes(font->face.get(), 0, caption_font_size_px) != 0)
    return std::nullopt;
  // FreeType picks the Unicode map on opening, as it does for drawtext; a
  // font without one has no glyph that drawtext could reach.
  if (!font->face->charmap) return std::u32string(chars);

  std::u32string missing;
  for (char32_t c : chars)
    if (FT_Get_Char_Index(font->face.get(), c) == 0) missing += c;
  return missing;
}

namespace {

struct glyph_key {
  int size_px;
  int border_px;
  char32_t c;
  bool operator==(const glyph_key&) const = default;
};

struct glyph_key_hash {
  std::size_t operator()(const glyph_key& k) const {
    return std::hash<std::uint64_t>()((std::uint64_t(k.size_px) << 48) ^
                                      (std::uint64_t(k.border_px) << 32) ^ k.c);
  }
};

struct glyph_metrics {
  int advance_px = 0;
  int bitmap_left_px = 0;
  int bitmap_top_px = 0;
  // The border's bitmap, which drawtext lays at the glyph's own place less
  // the border width on each axis.
  int border_width_px = 0;
  int border_rows_px = 0;
  int y_min_px = 0;
  int y_max_px = 0;
};

}  // namespace

struct font_metrics::state {
  std::unique_ptr<opened_font> font;
  std::unordered_map<glyph_key, glyph_metrics, glyph_key_hash> glyphs;

  const glyph_metrics* glyph_of(char32_t c, int size_px, int border_px);
};

font_metrics::font_metrics(std::unique_ptr<state> s) : state_(std::move(s)) {}

font_metrics::~font_metrics() = default;

std::unique_ptr<font_metrics> font_metrics::open(const std::string& path) {
  auto s = std::make_unique<state>();
  s->font = open_font(path);
  if (!s->font) return nullptr;
  return std::unique_ptr<font_metrics>(new font_metrics(std::move(s)));
}

// As drawtext loads a glyph: the outline stroked outside with round caps
// and joins, both rendered in the normal mode, and the box of the outline
// in whole pixels.
const glyph_metrics* font_metrics::state::glyph_of(char32_t c, int size_px,
                                                   int border_px) {
  const glyph_key key{size_px, border_px, c};
  if (auto found = glyphs.find(key); found != glyphs.end())
    return &found->second;
  FT_Face face = font->face.get();
  if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(size_px)) != 0 ||
      FT_Load_Char(face, c, FT_LOAD_DEFAULT) != 0)
    return nullptr;
  glyph_metrics g;
  g.advance_px = static_cast<int>(face->glyph->advance.x >> 6);
  FT_Glyph outline = nullptr;
  if (FT_Get_Glyph(face->glyph, &outline) != 0) return nullptr;
  std::unique_ptr<FT_GlyphRec_, glyph_done> held(outline);
  if (border_px > 0) {
    FT_Stroker stroker = nullptr;
    if (FT_Stroker_New(font->library.get(), &stroker) != 0) return nullptr;
    std::unique_ptr<FT_StrokerRec_, stroker_done> held_stroker(stroker);
    FT_Stroker_Set(stroker, border_px * 64, FT_STROKER_LINECAP_ROUND,
                   FT_STROKER_LINEJOIN_ROUND, 0);
    FT_Glyph border = nullptr;
    if (FT_Glyph_Copy(outline, &border) != 0) return nullptr;
    std::unique_ptr<FT_GlyphRec_, glyph_done> held_border(border);
    if (FT_Glyph_StrokeBorder(&border, stroker, 0, 1) != 0) return nullptr;
    held_border.release();
    held_border.reset(border);
    if (FT_Glyph_To_Bitmap(&border, FT_RENDER_MODE_NORMAL, nullptr, 1) != 0)
      return nullptr;
    held_border.release();
    held_border.reset(border);
    const auto* bitmap = reinterpret_cast<FT_BitmapGlyph>(border);
    g.border_width_px = static_cast<int>(bitmap->bitmap.width);
    g.border_rows_px = static_cast<int>(bitmap->bitmap.rows);
  }
  FT_Glyph rendered = outline;
  if (FT_Glyph_To_Bitmap(&rendered, FT_RENDER_MODE_NORMAL, nullptr, 0) != 0)
    return nullptr;
  std::unique_ptr<FT_GlyphRec_, glyph_done> held_rendered(rendered);
  const auto* bitmap = reinterpret_cast<FT_BitmapGlyph>(rendered);
  g.bitmap_left_px = bitmap->left;
  g.bitmap_top_px = bitmap->top;
  if (border_px <= 0) {
    g.border_width_px = static_cast<int>(bitmap->bitmap.width);
    g.border_rows_px = static_cast<int>(bitmap->bitmap.rows);
  }
  FT_BBox box;
  FT_Glyph_Get_CBox(rendered, FT_GLYPH_BBOX_PIXELS, &box);
  g.y_min_px = static_cast<int>(box.yMin);
  g.y_max_px = static_cast<int>(box.yMax);
  return &glyphs.emplace(key, g).first->second;
}

std::optional<text_box> font_metrics::measure(std::u32string_view text,
                                              int size_px, int border_px) {
  std::vector<const glyph_metrics*> line;
  int y_max = std::numeric_limits<int>::min();
  for (char32_t c : text) {
    const glyph_metrics* g = state_->glyph_of(c, size_px, border_px);
    if (!g) return std::nullopt;
    line.push_back(g);
    y_max = std::max(y_max, g->y_max_px);
  }
  text_box box;
  if (line.empty()) return box;
  const bool kerning = FT_HAS_KERNING(state_->font->face.get());
  int left = std::numeric_limits<int>::max();
  int right = std::numeric_limits<int>::min();
  int top = std::numeric_limits<int>::max();
  int bottom = std::numeric_limits<int>::min();
  int x = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    // drawtext hands FreeType the characters' codes where it expects glyph
    // indices, so its kerning is that of the glyphs numbered as the codes.
    if (kerning && i > 0 && text[i] != 0) {
      FT_Vector delta{};
      FT_Get_Kerning(state_->font->face.get(), text[i - 1], text[i],
                     FT_KERNING_DEFAULT, &delta);
      x += static_cast<int>(delta.x >> 6);
    }
    const glyph_metrics& g = *line[i];
    const int at_x = x + g.bitmap_left_px - border_px;
    const int at_y = y_max - g.bitmap_top_px - border_px;
    left = std::min(left, at_x);
    right = std::max(right, at_x + g.border_width_px);
    top = std::min(top, at_y);
    bottom = std::max(bottom, at_y + g.border_rows_px);
    x += g.advance_px;
  }
  box.text_w_px = x;
  box.left_px = left;
  box.right_px = right;
  box.top_px = top;
  box.bottom_px = bottom;
  return box;
}

std::vector<std::string> name_font_candidates(platform plat,
                                              std::string_view name) {
  std::vector<std::string> candidates = font_paths(plat);
  for (std::string& path : script_font_paths(plat))
    candidates.push_back(std::move(path));
  if (plat == platform::other)
    for (std::string& path : fontconfig_fonts(distinct(decode_utf8(name))))
      candidates.push_back(std::move(path));
  return candidates;
}

std::optional<name_font> choose_name_font(
    std::string_view name, const std::vector<std::string>& candidates,
    const existence_test& exists, const glyph_test& missing) {
  const std::u32string chars = distinct(decode_utf8(name));
  std::optional<name_font> best;
  for (const std::string& path : candidates) {
    if (!exists(path)) continue;
    std::optional<std::u32string> lacking = missing(path, chars);
    if (!lacking) continue;
    name_font font{path, std::move(*lacking)};
    if (font.missing.empty()) return font;
    if (!best || font.missing.size() < best->missing.size())
      best = std::move(font);
  }
  return best;
}

std::string describe_characters(std::u32string_view chars) {
  std::string out;
  for (char32_t c : chars) {
    if (!out.empty()) out += ", ";
    out += encode_utf8(std::u32string_view(&c, 1)) + " (";
    append_code_point(out, c);
    out += ")";
  }
  return out;
}

}  // namespace brisquel
