/*
 * Splits the command line into a number of jobs and a selection. read_options walks the arguments
 * after the program's path, taking --jobs in either form until it meets something else, and a
 * repeated option overwrites the earlier count. A bad or absent value returns at once with error
 * set and only the program's path in the selection.
 */
#include "driver/jobs_option.h"

#include <algorithm>
#include <string_view>

namespace brisquel {
namespace {

constexpr std::string_view jobs_flag = "--jobs";

// A count from 1 to most_jobs, digits only.
std::optional<int> count_of(std::string_view text) {
  // Two characters at most keep the sum below 100, so it cannot overflow; "064" is refused for its
  // length.
  if (text.empty() || text.size() > 2) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > most_jobs) return std::nullopt;
  return value;
}

}  // namespace

int auto_jobs(const machine_size& m) {
  const int by_cores = (std::max(1, m.cores) + 3) / 4;
  if (m.memory_bytes == 0) return by_cores;
  const auto by_memory =
      static_cast<std::uint64_t>(m.memory_bytes / 2 / encode_memory_bytes);
  // The smaller limit is taken in 64 bits, before the cast can cut a large count short. With 16
  // cores and 2,000,000,000 bytes, the cores allow 4 and half the memory holds 2, so the result is
  // 2.
  return std::clamp(static_cast<int>(std::min<std::uint64_t>(
                        by_memory, static_cast<std::uint64_t>(by_cores))),
                    1, most_jobs);
}

program_options read_options(const argument_list& args,
                             const machine_size& machine) {
  program_options o;
  if (!args.empty()) o.selection.push_back(args.front());
  std::size_t i = 1;
  while (i < args.size()) {
    const std::string_view a = args[i];
    std::optional<std::string_view> value;
    if (a == "--") {
      ++i;
      break;
    }
    if (a == jobs_flag) {
      if (i + 1 >= args.size()) {
        o.error = "--jobs needs a number from 1 to " +
                  std::to_string(most_jobs) + " or auto";
        return o;
      }
      value = args[i + 1];
      i += 2;
    } else if (a.starts_with("--jobs=")) {
      value = a.substr(jobs_flag.size() + 1);
      ++i;
    } else {
      break;
    }
    if (*value == "auto") {
      o.jobs = auto_jobs(machine);
    } else if (std::optional<int> n = count_of(*value)) {
      o.jobs = *n;
    } else {
      o.error = "--jobs needs a number from 1 to " + std::to_string(most_jobs) +
                " or auto, not \"" + std::string(*value) + "\"";
      return o;
    }
  }
  o.selection.insert(o.selection.end(), args.begin() + static_cast<long>(i),
                     args.end());
  return o;
}

}  // namespace brisquel
