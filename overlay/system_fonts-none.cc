#include "overlay/system_fonts.h"

namespace brisquel {

// Windows and macOS name their stock fonts in script_font_paths().
std::vector<std::string> fontconfig_fonts(std::u32string_view) { return {}; }

}  // namespace brisquel
