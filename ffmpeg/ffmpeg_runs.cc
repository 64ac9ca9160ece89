/*
 * Runs FFmpeg as a child process for probes, listings, stream extractions and encodes. Probes and
 * listings block until the child ends or its time is up, while a stream or an encode is handed to
 * the caller as a running object that owns the child. A child_error becomes the text in a result's
 * failure, except while a stream is being read or finished, where it reaches the caller. An encode
 * keeps its state between calls to serve(), and run_encode() simply starts one and finishes it.
 */
#include "ffmpeg/ffmpeg_runs.h"

#include <algorithm>
#include <string_view>

#include "base/text.h"

namespace brisquel {
namespace {

using std::chrono::steady_clock;

// How long a killed probe's pipes are read for: a killed child closes them
// at once, but a grandchild that inherited them could keep them open.
constexpr std::chrono::seconds drain_after_kill{2};

class stream_child final : public stream_run {
 public:
  explicit stream_child(std::unique_ptr<child_process> child)
      : child_(std::move(child)) {}

  std::size_t read_full(std::span<std::uint8_t> buffer) override {
    std::size_t filled = 0;
    // A read may bring less than was asked for, so a short one does not mean the end; 0 does.
    while (filled < buffer.size()) {
      std::size_t n =
          child_->read_some(child_stream::out, buffer.subspan(filled));
      if (n == 0) break;
      filled += n;
    }
    return filled;
  }

  void finish() override { child_->wait_until(std::nullopt); }

 private:
  std::unique_ptr<child_process> child_;
};

}  // namespace

probe_result run_probe(const command& cmd, std::chrono::milliseconds limit,
                       std::optional<std::uint64_t> enough_bytes) {
  probe_result result;
  try {
    auto until = steady_clock::now() + limit;
    auto stopped = time_stopped();
    // Whether `until` has passed counting only the time the program ran;
    // when the program was stopped meanwhile, the limit is pushed back.
    auto passed = [&] {
      // With a 15 s limit and 40 s spent stopped, `until` moves 40 s later, and the probe still
      // gets its 15 s of running.
      const auto stopped_now = time_stopped();
      until += stopped_now - stopped;
      stopped = stopped_now;
      return steady_clock::now() >= until;
    };
    auto child = spawn_child({cmd, child_output::pipe, child_output::pipe});
    std::uint64_t out_bytes = 0;
    auto keep = [&](child_stream which, std::span<const std::uint8_t> data) {
      if (which == child_stream::out) {
        out_bytes += data.size();
        return;
      }
      // With 262000 bytes kept, 144 more fit. Once the text is full, data is still read and
      // discarded, so the child cannot block on a full pipe.
      const std::size_t room =
          probe_error_text_bytes -
          std::min(probe_error_text_bytes, result.error_text.size());
      result.error_text.append(reinterpret_cast<const char*>(data.data()),
                               std::min(room, data.size()));
    };
    drain_end end = child->drain(until, keep, enough_bytes);
    // drain() worked with the old `until`; passed() may have moved it, and then reading goes on.
    while (end == drain_end::deadline_passed && !passed())
      end = child->drain(until, keep, enough_bytes);
    if (end == drain_end::enough_output) {
      // What FFmpeg wrote on standard error before its output still lies in
      // the pipe.
      child->kill();
      child->wait_until(std::nullopt);
      // The last drain calls `keep` too and would raise out_bytes, so the count is taken before
      // it.
      const std::uint64_t counted = out_bytes;
      child->drain(steady_clock::now() + drain_after_kill, keep);
      result.stdout_bytes = counted;
      return result;
    }
    // Closed pipes do not prove that the child has exited, so the wait has the same limit. Its
    // status only shows that it ended; the result does not carry it.
    if (end == drain_end::all_closed) {
      std::optional<int> status = child->wait_until(until);
      while (!status && !passed()) status = child->wait_until(until);
      if (status) {
        result.stdout_bytes = out_bytes;
        return result;
      }
    }
    child->kill();
    child->wait_until(std::nullopt);
    child->drain(steady_clock::now() + drain_after_kill, keep);
    result.timed_out = true;
  } catch (const child_error& e) {
    result.failure = e.what();
  }
  return result;
}

listing_result run_listing(const command& cmd,
                           std::chrono::milliseconds limit) {
  listing_result result;
  try {
    const auto until = steady_clock::now() + limit;
    auto child =
        spawn_child({cmd, child_output::pipe, child_output::null_device});
    std::string output;
    auto keep = [&](child_stream which, std::span<const std::uint8_t> data) {
      if (which == child_stream::out)
        output.append(reinterpret_cast<const char*>(data.data()), data.size());
    };
    // Output counts only when the pipe closed and the child exited in time; otherwise the part
    // read so far is dropped.
    if (child->drain(until, keep) == drain_end::all_closed &&
        child->wait_until(until)) {
      result.output = std::move(output);
      return result;
    }
    child->kill();
    child->wait_until(std::nullopt);
    result.timed_out = true;
  } catch (const child_error& e) {
    result.failure = e.what();
  }
  return result;
}

std::unique_ptr<stream_run> start_stream(const command& cmd,
                                         std::string& failure) {
  try {
    return std::make_unique<stream_child>(
        spawn_child({cmd, child_output::pipe, child_output::null_device,
                     stream_pipe_bytes}));
  } catch (const child_error& e) {
    failure = e.what();
    return nullptr;
  }
}

encode_run::encode_run(const command& cmd,
                       encode_progress_reader::position_handler on_position)
    : on_position_(std::move(on_position)),
      progress_([this](double out_time_s) {
        // The reader always gets this wrapper, so an empty handler has to be caught here. The
        // wrapper holds `this`, which a copied encode_run would leave pointing at the old object.
        if (on_position_) on_position_(out_time_s);
      }) {
  try {
    child_ = spawn_child({cmd, child_output::pipe, child_output::pipe});
  } catch (const child_error& e) {
    result_.failure = e.what();
    // Without a child, this makes serve() return before it touches the null child_.
    ended_ = true;
  }
}

encode_run::~encode_run() = default;

bool encode_run::serve(deadline until) {
  if (ended_) return true;
  try {
    const drain_end end = child_->drain(
        until, [&](child_stream which, std::span<const std::uint8_t> data) {
          if (which == child_stream::out) {
            progress_.feed(data);
            return;
          }
          errors_.append(reinterpret_cast<const char*>(data.data()),
                         data.size());
        });
    if (end != drain_end::all_closed) return false;
    const std::optional<int> status = child_->wait_until(until);
    if (!status) return false;
    result_.exit_status = *status;
    result_.end_signal = child_->end_signal();
    // Decoding waits for the whole text, because a character's bytes may be split between two
    // reads.
    result_.error_text = encode_utf8(decode_utf8(errors_));
  } catch (const child_error& e) {
    result_.failure = e.what();
  }
  ended_ = true;
  return true;
}

encode_result encode_run::finish() {
  // No deadline is given, so serve() waits inside instead of spinning here; a run already ended
  // returns its stored result at once.
  while (!serve(std::nullopt)) {
  }
  return result_;
}

encode_result run_encode(
    const command& cmd,
    const encode_progress_reader::position_handler& on_position) {
  return encode_run(cmd, on_position).finish();
}

}  // namespace brisquel
