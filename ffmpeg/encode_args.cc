/*
 * Builds FFmpeg's argument vector from a request, in an order that carries meaning: FFmpeg applies
 * an option to the next file named after it, so what stands before -i governs the input and what
 * follows governs the output, whose path comes last. When a stream map is given, it drives both
 * the -map arguments and the sound codecs, and the two loops must walk the sound list in the same
 * order.
 */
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
  args.insert(args.end(), {"-i", r.input, "-vf", r.vf});
  if (r.streams) {
    for (int index : r.streams->video)
      args.insert(args.end(), {"-map", "0:" + std::to_string(index)});
    for (const sound_stream& s : r.streams->sound)
      args.insert(args.end(), {"-map", "0:" + std::to_string(s.index)});
  } else {
    // V leaves out attached pictures; "?" lets an input without sound pass.
    args.insert(args.end(), {"-map", "0:V", "-map", "0:a?"});
  }
  args.insert(args.end(),
              {"-fps_mode", "passthrough", "-enc_time_base:v", "-1", "-c:v",
               "libx264", "-threads:v", std::to_string(x264_threads), "-preset",
               "ultrafast", "-crf", "23", "-pix_fmt", "yuv420p"});
  if (r.streams) {
    // Output sound streams are numbered in the order they were mapped.
    for (std::size_t n = 0; n < r.streams->sound.size(); ++n) {
      // Sound at input indices 2 (copy) and 5 (encode_aac) gives -c:a:0 copy and -c:a:1 aac.
      args.insert(
          args.end(),
          {"-c:a:" + std::to_string(n),
           r.streams->sound[n].handling == audio_handling::copy ? "copy"
                                                                : "aac"});
    }
  } else {
    args.insert(args.end(), {"-c:a", "copy"});
  }
  if (r.creation_time) {
    args.push_back("-metadata");
    args.push_back("creation_time=" + *r.creation_time);
  }
  if (r.comment) {
    args.push_back("-metadata");
    args.push_back("comment=" + *r.comment);
  }
  args.insert(args.end(), {"-strict", "-2", "-y", progress_option,
                           progress_target, "-f", "mp4", r.output});
  return args;
}

// A 1279x719 frame becomes 1280x720, since ceil(1279/2)*2 is 1280.
std::string even_frame_filter() { return "pad=ceil(iw/2)*2:ceil(ih/2)*2"; }

}  // namespace brisquel
