/*
 * Checks how the command line becomes a job count and a selection. The first two tests pass
 * argument lists to read_options with a fixed machine size, so "auto" has one known answer, and
 * compare either the parsed result or the error. The last test calls auto_jobs directly with a
 * table of machine sizes.
 */
#include "driver/jobs_option.h"

#include <gtest/gtest.h>

namespace brisquel {
namespace {

constexpr std::uint64_t gb = 1000ull * 1000 * 1000;

TEST(JobsOption, ReadsTheCountBeforeTheSelectionAndLeavesTheRest) {
  const machine_size fifteen_cores{15, 64 * gb};
  struct row {
    argument_list args;
    int jobs;
    argument_list selection;
  };
  // The first argument stays at the front of the selection, a repeated --jobs takes the last
  // value, and just one "--" is dropped, so a second one is selected like a name.
  const row rows[] = {
      {{"b"}, 1, {"b"}},
      {{"b", "rec"}, 1, {"b", "rec"}},
      {{"b", "--jobs", "3", "rec", "more"}, 3, {"b", "rec", "more"}},
      {{"b", "--jobs=64", "rec"}, 64, {"b", "rec"}},
      {{"b", "--jobs", "auto", "rec"}, 4, {"b", "rec"}},
      {{"b", "--jobs", "2", "--jobs", "1"}, 1, {"b"}},
      // Only --jobs is an option; anything else starts the selection, and
      // "--" ends the options.
      {{"b", "--other", "--jobs", "2"}, 1, {"b", "--other", "--jobs", "2"}},
      {{"b", "rec", "--jobs", "2"}, 1, {"b", "rec", "--jobs", "2"}},
      {{"b", "--jobs", "2", "--", "--jobs"}, 2, {"b", "--jobs"}},
      {{"b", "--", "--", "x"}, 1, {"b", "--", "x"}},
  };
  for (const row& r : rows) {
    const program_options o = read_options(r.args, fifteen_cores);
    // The streamed *o.error is evaluated only when the expectation fails, which is when there is
    // an error to read.
    EXPECT_FALSE(o.error) << r.args.size() << ": " << *o.error;
    EXPECT_EQ(o.jobs, r.jobs) << r.args.size();
    EXPECT_EQ(o.selection, r.selection);
  }
}

TEST(JobsOption, RefusesACountItCannotRead) {
  for (const argument_list& args : std::vector<argument_list>{
           {"b", "--jobs"},
           {"b", "--jobs", "0"},
           {"b", "--jobs", "65"},
           {"b", "--jobs", "-2"},
           {"b", "--jobs", "2x"},
           {"b", "--jobs="},
           {"b", "--jobs", "rec"},
           {"b", "--jobs", "007"},
       }) {
    const program_options o = read_options(args, {15, 64 * gb});
    // ASSERT rather than EXPECT, because the next check dereferences o.error.
    ASSERT_TRUE(o.error) << args.back();
    EXPECT_TRUE(o.error->starts_with("--jobs needs a number from 1 to 64"))
        << *o.error;
  }
}

// A quarter of the cores, rounded up, as far as half the memory holds 450 MB
// an encode.
TEST(JobsOption, AutoFollowsTheCoresAndTheMemory) {
  struct row {
    machine_size m;
    int jobs;
  };
  // With 15 cores the quarter is 3.75, so 4 jobs; 2 GB lowers that to 2, as half of it, 1000 MB,
  // holds two encodes of 450 MB. A memory size of 0 sets no limit, so 15 cores still give 4.
  const row rows[] = {
      {{1, 8 * gb}, 1},   {{2, 8 * gb}, 1},    {{4, 8 * gb}, 1},
      {{5, 8 * gb}, 2},   {{8, 8 * gb}, 2},    {{15, 64 * gb}, 4},
      {{16, 64 * gb}, 4}, {{64, 64 * gb}, 16}, {{15, 2 * gb}, 2},
      {{15, 1 * gb}, 1},  {{15, 0}, 4},
  };
  for (const row& r : rows)
    EXPECT_EQ(auto_jobs(r.m), r.jobs)
        << r.m.cores << " cores, " << r.m.memory_bytes << " bytes";
}

}  // namespace
}  // namespace brisquel
