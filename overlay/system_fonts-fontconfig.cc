#include <fontconfig/fontconfig.h>

#include <memory>

#include "overlay/system_fonts.h"

namespace brisquel {
namespace {

struct pattern_free {
  void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
struct charset_free {
  void operator()(FcCharSet* c) const { FcCharSetDestroy(c); }
};
struct font_set_free {
  void operator()(FcFontSet* s) const { FcFontSetDestroy(s); }
};

}  // namespace

// The pattern is what a program asking for "a font for this text" sends:
// the characters, with the configuration's and the default substitutions
// (sans-serif, the locale's language) filled in, as fc-match does.
std::vector<std::string> fontconfig_fonts(std::u32string_view chars) {
  std::vector<std::string> files;
  if (!FcInit()) return files;
  std::unique_ptr<FcCharSet, charset_free> charset(FcCharSetCreate());
  std::unique_ptr<FcPattern, pattern_free> pattern(FcPatternCreate());
  if (!charset || !pattern) return files;
  for (char32_t c : chars) FcCharSetAddChar(charset.get(), c);
  FcPatternAddCharSet(pattern.get(), FC_CHARSET, charset.get());
  FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
  FcDefaultSubstitute(pattern.get());
  FcResult result;
  std::unique_ptr<FcFontSet, font_set_free> sorted(
      FcFontSort(nullptr, pattern.get(), FcTrue, nullptr, &result));
  if (!sorted) return files;
  for (int i = 0; i < sorted->nfont; ++i) {
    FcChar8* file = nullptr;
    if (FcPatternGetString(sorted->fonts[i], FC_FILE, 0, &file) !=
        FcResultMatch)
      continue;
    std::string path(reinterpret_cast<const char*>(file));
    // A collection's faces come one by one; the choice reads its first.
    bool seen = false;
    for (const std::string& f : files) seen = seen || f == path;
    if (!seen) files.push_back(std::move(path));
  }
  return files;
}

}  // namespace brisquel
