#pragma once

#include <filesystem>
#include <optional>

#include "driver/progress_data.h"
#include "driver/startup.h"

namespace brisquel {

/// Turns one video into its captioned copy in "with_overlay" beside it, or
/// skips it when that copy exists. Updates `progress` (when given) and
/// returns the outcome; no outcome when the output folder cannot be made.
std::optional<outcome> process(const settings& s,
                               const std::filesystem::path& video,
                               progress_data* progress);

}  // namespace brisquel
