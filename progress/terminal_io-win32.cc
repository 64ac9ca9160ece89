#include <windows.h>

#include <fstream>

#include "base/win32_text.h"
#include "progress/terminal_io.h"

namespace brisquel::terminal_io {

// The batch shows the progress window on Windows, never the Terminal view;
// this plain version only keeps the view's functions whole in a Windows build.
std::string rewrite_own_file(const std::filesystem::path& file,
                             std::string_view bytes) {
  std::error_code ec;
  if (std::filesystem::is_symlink(file, ec)) return "is a symbolic link";
  if (std::filesystem::exists(file, ec) &&
      !std::filesystem::is_regular_file(file, ec))
    return "not a regular file";
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) return "cannot open";
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) return "cannot write";
  return {};
}

}  // namespace brisquel::terminal_io

namespace brisquel {
namespace {

class win32_error_terminal final : public error_terminal {
 public:
  explicit win32_error_terminal(HANDLE console) : console_(console) {}

  int columns() override {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(console_, &info)) return 80;
    const int width = info.srWindow.Right - info.srWindow.Left + 1;
    return width > 0 ? width : 80;
  }

  // A console takes UTF-16 whole, whatever its code page.
  void write(std::string_view utf8) override {
    const std::wstring wide = wide_from_utf8(utf8);
    DWORD written = 0;
    ::WriteConsoleW(console_, wide.data(), static_cast<DWORD>(wide.size()),
                    &written, nullptr);
  }

 private:
  HANDLE console_;
};

}  // namespace

std::unique_ptr<error_terminal> open_error_terminal() {
  const HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (err == nullptr || err == INVALID_HANDLE_VALUE ||
      !::GetConsoleMode(err, &mode))
    return nullptr;
  return std::make_unique<win32_error_terminal>(err);
}

}  // namespace brisquel
