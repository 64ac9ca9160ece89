#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/platform.h"

namespace brisquel {

/// A path from UTF-8 text. Every path built from program text goes through
/// here, so that Windows gets the right wide name rather than one read in
/// the narrow code page. On POSIX the bytes are kept as they are.
std::filesystem::path path_from_utf8(std::string_view utf8);

/// A path as UTF-8 text, for log lines and messages. On POSIX the bytes of
/// the name are returned as they are.
std::string path_to_utf8(const std::filesystem::path& p);

/// The folder of a program started as `invoked` (the path it was run by,
/// possibly relative and possibly a symbolic link): made absolute, with the
/// links among its folders resolved but not a link at the program itself,
/// so that a link bin/brisquel -> ../Cellar/brisquel/0.1/bin/brisquel gives
/// bin. Lexically normalized when the folder cannot be resolved.
std::filesystem::path resolve_folder_of(const std::filesystem::path& invoked);

/// A path written as the user expects to read it on `plat`: the platform's
/// separator ('\\' on Windows, where '/' counts as one too), repeated
/// separators and "." steps removed, ".." steps folded lexically, no
/// trailing separator; "." for an empty result. A Windows drive ("C:") or
/// share ("\\\\server\\share") prefix is kept.
std::string normalized_path_text(std::string_view utf8, platform plat);

}  // namespace brisquel
