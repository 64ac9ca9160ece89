#include "overlay/fonts.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>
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
  std::ifstream in(path_from_utf8(path), std::ios::binary);
  if (!in) return std::nullopt;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size <= 0) return std::nullopt;

  FT_Library raw_library = nullptr;
  if (FT_Init_FreeType(&raw_library) != 0) return std::nullopt;
  std::unique_ptr<FT_LibraryRec_, library_done> library(raw_library);

  FT_StreamRec stream{};
  stream.size = static_cast<unsigned long>(size);
  stream.descriptor.pointer = &in;
  stream.read = read_stream;
  FT_Open_Args args{};
  args.flags = FT_OPEN_STREAM;
  args.stream = &stream;
  FT_Face raw_face = nullptr;
  if (FT_Open_Face(library.get(), &args, 0, &raw_face) != 0)
    return std::nullopt;
  std::unique_ptr<FT_FaceRec_, face_done> face(raw_face);
  // drawtext sets this size before it draws anything and stops the encode
  // when the face refuses it.
  if (FT_Set_Pixel_Sizes(face.get(), 0, caption_font_size_px) != 0)
    return std::nullopt;
  // FreeType picks the Unicode map on opening, as it does for drawtext; a
  // font without one has no glyph that drawtext could reach.
  if (!face->charmap) return std::u32string(chars);

  std::u32string missing;
  for (char32_t c : chars)
    if (FT_Get_Char_Index(face.get(), c) == 0) missing += c;
  return missing;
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
