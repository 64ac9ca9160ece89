// find_sei over arbitrary bytes: it must not read outside the buffer, and a
// record it returns must be well formed. The quiet and the logging scan
// must agree.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/text.h"
#include "fuzz/fuzz_support.h"
#include "metadata/sei.h"

namespace {

using brisquel::fuzz::check;

// Reads s[i] without a bounds test, so the caller must already know that `from + count` stays
// within the string.
bool digits(const std::string& s, std::size_t from, std::size_t count) {
  for (std::size_t i = from; i < from + count; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// std::stoi throws when the text does not start with a number, so this runs only on fields whose
// digits have passed check, which aborts otherwise.
int number(const std::string& s, std::size_t from, std::size_t count) {
  return std::stoi(s.substr(from, count));
}

void check_record(const brisquel::sei_info& r) {
  const std::string& d = r.date;
  // The length test stands first so that && stops before digits or d[2] could index past the end
  // of a short date.
  check(d.size() == 10 && digits(d, 0, 2) && d[2] == '-' && digits(d, 3, 2) &&
            d[5] == '-' && digits(d, 6, 4),
        "date is MM-DD-YYYY", d);
  int month = number(d, 0, 2), day = number(d, 3, 2), year = number(d, 6, 4);
  // Month and day are bounded separately, so 02-31-2020 passes: the day is not compared with its
  // month's length.
  check(month >= 1 && month <= 12 && day >= 1 && day <= 31, "date in range", d);
  // The widest reach: 1970 minus 128 hours, 2106 plus 127 hours.
  check(year >= 1969 && year <= 2106, "year in range", d);

  const std::string& t = r.time;
  check(t.size() == 8 && digits(t, 0, 2) && t[2] == ':' && digits(t, 3, 2) &&
            t[5] == ':' && digits(t, 6, 2),
        "time is HH:MM:SS", t);
  check(number(t, 0, 2) < 24 && number(t, 3, 2) < 60 && number(t, 6, 2) < 60,
        "time in range", t);

  check(r.gmt_offset >= -128 && r.gmt_offset <= 127, "offset is 8-bit");
  check(brisquel::fuzz::is_utf8(r.camera_name), "camera name is UTF-8",
        brisquel::fuzz::hex(r.camera_name));
  // all_printable skips ill-formed bytes, so it covers the whole name only because the UTF-8 check
  // above has passed.
  check(brisquel::fuzz::all_printable(r.camera_name),
        "camera name is printable", brisquel::fuzz::hex(r.camera_name));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  brisquel::fuzz::quiet_log();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  std::span<const std::uint8_t> buffer(data, size);
  std::optional<brisquel::sei_info> quiet =
      brisquel::find_sei(buffer, brisquel::scan_log::quiet);
  if (quiet) check_record(*quiet);

  // The logging scan writes a line per SEI: keep it to small inputs.
  if (size <= 4096) {
    std::optional<brisquel::sei_info> logged =
        brisquel::find_sei(buffer, brisquel::scan_log::debug);
    check(quiet.has_value() == logged.has_value(),
          "quiet and logging scans agree");
    // By now both scans hold a record or neither does, so testing quiet alone is enough before
    // dereferencing logged.
    if (quiet)
      check(quiet->camera_name == logged->camera_name &&
                quiet->date == logged->date && quiet->time == logged->time &&
                quiet->gmt_offset == logged->gmt_offset,
            "quiet and logging scans give the same record");
  }
  return 0;
}
