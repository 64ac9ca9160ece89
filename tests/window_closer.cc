// Acts on the progress window of a brisquel.exe under test the way a user
// does, for the Windows package's end-to-end tests:
//
//   window_closer close-box GO_FILE   waits for GO_FILE to exist, then
//                                     clicks the window's close box
//   window_closer close-button        presses the completion view's Close
//                                     button from the keyboard (Tab to the
//                                     one button there, then Space)
//   window_closer ping STOP_FILE OUT  sends the window WM_NULL every 200 ms
//                                     with a 1-second limit, as Windows
//                                     asks whether a window still answers,
//                                     until STOP_FILE exists or the window
//                                     is gone, then writes "answered N
//                                     unanswered M" to the file OUT, and
//                                     when M > 0 a line with the times of
//                                     the unanswered ones
//
// The window is the top-level one titled "Torvane Brisquel"; it is waited
// for up to 60 seconds. Exit status 0 when the message was posted.

#include <windows.h>

#include <cwchar>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

HWND wait_for_window() {
  for (int i = 0; i < 6000; ++i) {
    if (HWND w = ::FindWindowW(nullptr, L"Torvane Brisquel")) return w;
    ::Sleep(10);
  }
  return nullptr;
}

void press_key(HWND w, WPARAM key) {
  const UINT scan = ::MapVirtualKeyW(static_cast<UINT>(key), MAPVK_VK_TO_VSC);
  const LPARAM down = 1 | (static_cast<LPARAM>(scan) << 16);
  const LPARAM up = down | (LPARAM{1} << 30) | (LPARAM{1} << 31);
  ::PostMessageW(w, WM_KEYDOWN, key, down);
  ::PostMessageW(w, WM_KEYUP, key, up);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc >= 3 && std::wcscmp(argv[1], L"close-box") == 0) {
    HWND w = wait_for_window();
    if (w == nullptr) return 1;
    while (!std::filesystem::exists(argv[2])) ::Sleep(10);
    return ::PostMessageW(w, WM_CLOSE, 0, 0) ? 0 : 1;
  }
  if (argc >= 4 && std::wcscmp(argv[1], L"ping") == 0) {
    HWND w = wait_for_window();
    if (w == nullptr) return 1;
    int answered = 0, unanswered = 0;
    std::string when;
    const ULONGLONG start = ::GetTickCount64();
    while (!std::filesystem::exists(argv[2]) && ::IsWindow(w)) {
      DWORD_PTR result = 0;
      if (::SendMessageTimeoutW(w, WM_NULL, 0, 0, SMTO_NORMAL, 1000, &result)) {
        ++answered;
      } else if (::IsWindow(w)) {
        ++unanswered;
        when += " " + std::to_string(::GetTickCount64() - start);
      }
      ::Sleep(200);
    }
    std::ofstream out{std::filesystem::path(argv[3])};
    out << "answered " << answered << " unanswered " << unanswered << "\n";
    if (!when.empty())
      out << "unanswered at (ms after the window came):" << when
          << "; the window went at " << ::GetTickCount64() - start << "\n";
    return out ? 0 : 1;
  }
  if (argc >= 2 && std::wcscmp(argv[1], L"close-button") == 0) {
    HWND w = wait_for_window();
    if (w == nullptr) return 1;
    press_key(w, VK_TAB);
    press_key(w, VK_SPACE);
    return 0;
  }
  return 2;
}
