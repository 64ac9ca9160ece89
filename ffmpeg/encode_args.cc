#include "ffmpeg/encode_args.h"

#include "ffmpeg/encode_progress.h"

namespace brisquel {

std::optional<int> decoder_threads_for(std::string_view raw_format) {
  if (raw_format == "hevc") return hevc_decoder_threads;
  return std::nullopt;
}

command encode_args(const encode_request& r) {
  command args = {r.ffmpeg};
  if (r.decoder_threads) {
    args.push_back("-threads");
    args.push_back(std::to_string(*r.decoder_threads));
  }
  args.insert(args.end(), {"-i",
                           r.input,
                           "-vf",
                           r.vf,
                           "-fps_mode",
                           "passthrough",
                           "-enc_time_base:v",
                           "-1",
                           "-c:v",
                           "libx264",
                           "-threads:v",
                           std::to_string(x264_threads),
                           "-preset",
                           "ultrafast",
                           "-crf",
                           "23",
                           "-pix_fmt",
                           "yuv420p",
                           "-c:a",
                           r.audio == audio_handling::copy ? "copy" : "aac"});
  if (r.creation_time) {
    args.push_back("-metadata");
    args.push_back("creation_time=" + *r.creation_time);
  }
  args.insert(args.end(), {"-strict", "-2", "-y", progress_option,
                           progress_target, "-f", "mp4", r.output});
  return args;
}

}  // namespace brisquel
