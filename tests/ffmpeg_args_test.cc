#include "ffmpeg/ffmpeg_args.h"

#include <gtest/gtest.h>

namespace brisquel {
namespace {

TEST(FfmpegFileArg, OnlyPathsFfmpegWouldMisreadGetThePrefix) {
  struct row {
    platform plat;
    const char* path;
    const char* arg;
  };
  for (const row& r : {
           row{platform::other, "/videos/Lobby.mp4", "/videos/Lobby.mp4"},
           row{platform::other, "/videos/-x/a:b.mp4", "/videos/-x/a:b.mp4"},
           row{platform::other, "Lobby.mp4", "Lobby.mp4"},
           row{platform::other, "cams/a:b.mp4", "cams/a:b.mp4"},
           row{platform::other, "-Lobby.mp4", "file:-Lobby.mp4"},
           row{platform::other, "-cams/Lobby.mp4", "file:-cams/Lobby.mp4"},
           row{platform::other, "pipe:1.mp4", "file:pipe:1.mp4"},
           row{platform::other, "concat:a.mp4|b.mp4",
               "file:concat:a.mp4|b.mp4"},
           row{platform::macos, "cam:1/Lobby.mp4", "file:cam:1/Lobby.mp4"},
           row{platform::macos, "C:/Lobby.mp4", "file:C:/Lobby.mp4"},
           row{platform::windows, "C:\\videos\\Lobby.mp4",
               "C:\\videos\\Lobby.mp4"},
           row{platform::windows, "C:/videos/Lobby.mp4", "C:/videos/Lobby.mp4"},
           row{platform::windows, "cams\\a:b.mp4", "cams\\a:b.mp4"},
           row{platform::windows, "-cams\\Lobby.mp4", "file:-cams\\Lobby.mp4"},
           row{platform::windows, "pipe:1.mp4", "file:pipe:1.mp4"},
       }) {
    EXPECT_EQ(ffmpeg_file_arg(r.path, r.plat), r.arg)
        << to_string(r.plat) << " " << r.path;
  }
}

}  // namespace
}  // namespace brisquel
