#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ffmpeg/encode_progress.h"
#include "process/subprocess.h"

namespace brisquel {

/// How long a codec probe may run before it is killed.
inline constexpr std::chrono::milliseconds probe_limit{15000};

/// How much of a probe's standard error is kept: FFmpeg lists its input
/// first, in a few KiB.
inline constexpr std::size_t probe_error_text_bytes = 262144;

/// A codec probe: standard output counted, the start of standard error kept.
struct probe_result {
  /// The system's reason when the child could not be started or run.
  std::optional<std::string> failure;
  bool timed_out = false;
  /// Bytes that came on standard output; 0 after a time-out.
  std::uint64_t stdout_bytes = 0;
  /// The first probe_error_text_bytes of standard error, as they came,
  /// after a time-out too.
  std::string error_text;
};

/// Runs a probe, reading both outputs as they arrive; kills it once `limit`
/// has passed since its start, then waits for it and drains its pipes.
/// Time the program spent stopped (time_stopped), with the probe stopped
/// alongside, does not count. Once
/// `enough_bytes` have come on standard output (when given) it kills the
/// child, waits for it and reads what its pipes still hold: stdout_bytes is
/// then at least `enough_bytes`, and the child's exit status does not count.
probe_result run_probe(
    const command& cmd, std::chrono::milliseconds limit = probe_limit,
    std::optional<std::uint64_t> enough_bytes = std::nullopt);

/// A short run whose standard output is its answer, such as FFmpeg's table
/// of codecs.
struct listing_result {
  /// The system's reason when the child could not be started or run.
  std::optional<std::string> failure;
  bool timed_out = false;
  /// Standard output, as it came; empty after a time-out.
  std::string output;
};

/// Runs `cmd` to its end, keeping its standard output and dropping its
/// standard error; killed once `limit` has passed since its start.
listing_result run_listing(const command& cmd,
                           std::chrono::milliseconds limit = probe_limit);

/// A running stream extraction: standard output read by the caller,
/// standard error discarded.
class stream_run {
 public:
  virtual ~stream_run() = default;
  /// Reads until `buffer` is full or the stream ends; returns the bytes
  /// read (fewer than buffer.size() only at the end). Throws child_error
  /// when the pipe cannot be read.
  virtual std::size_t read_full(std::span<std::uint8_t> buffer) = 0;
  /// Waits for the child to exit and closes the pipe. Throws child_error
  /// when the wait fails. A run dropped without finish() kills the child.
  virtual void finish() = 0;
};

/// The buffer size asked for an extraction's standard-output pipe. With the
/// default 64 KiB, FFmpeg and the reader trade the stream in 64 KiB pieces,
/// one round trip each; the reader reads 1 MiB at a time.
inline constexpr std::size_t stream_pipe_bytes = 1048576;

/// Starts an extraction, its standard output a pipe of stream_pipe_bytes
/// where the system allows it. On failure returns nullptr with the system's
/// reason in `failure`.
std::unique_ptr<stream_run> start_stream(const command& cmd,
                                         std::string& failure);

/// An encode: standard output read for its progress blocks, standard error
/// collected.
struct encode_result {
  /// The system's reason when the child could not be started or run.
  std::optional<std::string> failure;
  int exit_status = -1;
  /// The signal that ended the encode ("SIGSEGV"), when one did.
  std::optional<std::string> end_signal;
  /// Standard error decoded as UTF-8, undecodable bytes dropped.
  std::string error_text;
};

/// An encode started and left running: whoever holds it reads its outputs
/// in turns (serve) and takes its result at the end (finish). Destroying it
/// before the end kills FFmpeg.
class encode_run {
 public:
  /// Starts the encode; a failure to start shows in finish()'s result.
  /// `on_position` (when given) receives each position FFmpeg reports on
  /// its standard output (an encode run with progress_option and
  /// progress_target), as serve() reads it.
  encode_run(const command& cmd,
             encode_progress_reader::position_handler on_position = {});
  ~encode_run();
  encode_run(const encode_run&) = delete;
  encode_run& operator=(const encode_run&) = delete;

  /// Reads what FFmpeg has written, waiting for more until `until` at most.
  /// Returns true once FFmpeg has ended and been waited for. May throw
  /// child_interrupted, FFmpeg then stopped.
  bool serve(deadline until);
  /// Waits for the end, without a time limit, and gives the result.
  encode_result finish();

 private:
  std::unique_ptr<child_process> child_;
  encode_progress_reader::position_handler on_position_;
  encode_progress_reader progress_;
  std::string errors_;
  encode_result result_;
  bool ended_ = false;
};

/// Runs an encode to its end, without a time limit (encode_run, served
/// until it ends).
encode_result run_encode(
    const command& cmd,
    const encode_progress_reader::position_handler& on_position = {});

}  // namespace brisquel
