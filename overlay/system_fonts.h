#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace brisquel {

/// The font files fontconfig offers for a text made of `chars`, best first
/// (fontconfig's own order, which puts the fonts that lack the fewest of
/// them ahead). Empty in a build without fontconfig (Windows, macOS).
std::vector<std::string> fontconfig_fonts(std::u32string_view chars);

}  // namespace brisquel
