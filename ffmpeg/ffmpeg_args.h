#pragma once

#include <filesystem>
#include <string>

#include "base/platform.h"

namespace brisquel {

/// A file path as an FFmpeg input or output argument. FFmpeg reads a
/// relative name beginning with "-" as an option and a name with a colon in
/// its first component ("pipe:x", "concat:a|b") as a protocol; such a path
/// gets the "file:" prefix so it still names the plain file. Every other
/// path (any absolute path, a Windows drive path) is passed as it is.
std::string ffmpeg_file_arg(const std::filesystem::path& path, platform plat);

}  // namespace brisquel
