#pragma once

// The options read before the selection: how many videos a run works on at
// once.

#include <cstdint>
#include <optional>
#include <string>

#include "base/machine.h"
#include "driver/selection.h"

namespace brisquel {

/// The most videos a run works on at once.
inline constexpr int most_jobs = 64;

/// The memory one 1080p encode is given room for: it takes 260 to 450 MB.
inline constexpr std::uint64_t encode_memory_bytes = 450ull * 1000 * 1000;

/// What --jobs auto picks: a quarter of the cores, rounded up (one encode
/// keeps about four busy), and no more than half the memory holds at
/// encode_memory_bytes each; at least 1.
int auto_jobs(const machine_size& m);

/// The arguments read.
struct program_options {
  /// Videos at once: 1 unless "--jobs N", "--jobs=N" or "--jobs auto".
  int jobs = 1;
  /// The program's path, then the selection's arguments: whatever follows
  /// the options, and everything after "--", which ends them.
  argument_list selection;
  /// What is wrong with an option, when something is; the run stops there.
  std::optional<std::string> error;
};

/// Reads the options at the front of `args` (the program's path first).
/// Only --jobs is an option: any other argument, one that begins with "--"
/// included, starts the selection.
program_options read_options(const argument_list& args,
                             const machine_size& machine);

}  // namespace brisquel
