#include "ffmpeg/encode_args.h"

#include "ffmpeg/encode_progress.h"

namespace brisquel {

command encode_args(const encode_request& r) {
  command args = {r.ffmpeg,
                  "-i",
                  r.input,
                  "-vf",
                  r.vf,
                  "-fps_mode",
                  "passthrough",
                  "-enc_time_base:v",
                  "-1",
                  "-c:v",
                  "libx264",
                  "-preset",
                  "ultrafast",
                  "-crf",
                  "23",
                  "-pix_fmt",
                  "yuv420p",
                  "-c:a",
                  r.audio == audio_handling::copy ? "copy" : "aac"};
  if (r.creation_time) {
    args.push_back("-metadata");
    args.push_back("creation_time=" + *r.creation_time);
  }
  args.insert(args.end(), {"-strict", "-2", "-y", progress_option,
                           progress_target, "-f", "mp4", r.output});
  return args;
}

}  // namespace brisquel
