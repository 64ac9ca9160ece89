#pragma once

// Shared pieces of the fuzz targets: a check that ends the run with a
// message, a quiet log, and a strict UTF-8 reader of their own, so that the
// targets do not judge the project's text code by that same code.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace brisquel::fuzz {

/// Ends the run (so libFuzzer saves the input) when `ok` is false.
void check(bool ok, std::string_view what, std::string_view detail = {});

/// Sends every log line to the null device, without a console. Called once.
void quiet_log();

/// One piece of a byte string: a well-formed UTF-8 sequence, or one byte
/// that does not start one.
struct utf8_unit {
  bool valid;
  /// The character; 0 for a byte that is not UTF-8.
  char32_t code_point;
  std::size_t offset;
  std::size_t length;
};

/// `bytes` cut into units from start to end. Taking ill-formed bytes one at
/// a time keeps the same well-formed sequences as dropping each ill-formed
/// part by its maximal subpart.
std::vector<utf8_unit> utf8_units(std::string_view bytes);

/// The well-formed units only.
std::vector<utf8_unit> utf8_chars(std::string_view bytes);

/// Whether `bytes` is well-formed UTF-8 from end to end.
bool is_utf8(std::string_view bytes);

/// Whether every well-formed character of `bytes` is printable.
bool all_printable(std::string_view bytes);

/// The text shown for a failed check: every byte as two hex digits.
std::string hex(std::string_view bytes);

}  // namespace brisquel::fuzz
