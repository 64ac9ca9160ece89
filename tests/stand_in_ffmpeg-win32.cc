// Stands in for the Windows package's ffmpeg.exe with a probe that never
// ends (a video on a stalled network share): a codec probe (the
// extraction's arguments, but standard error read through a pipe) sleeps
// until it is killed; every other run is handed, with the same command
// line, to the real FFmpeg, ffmpeg-real.exe beside this program.

#include <windows.h>

#include <cwchar>
#include <string>

namespace {

// This process's command line after its program name, as it was given.
std::wstring arguments_after_program_name() {
  const wchar_t* line = ::GetCommandLineW();
  if (*line == L'"') {
    ++line;
    while (*line != L'\0' && *line != L'"') ++line;
    if (*line == L'"') ++line;
  } else {
    while (*line != L'\0' && *line != L' ' && *line != L'\t') ++line;
  }
  return line;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  bool encode = false;
  for (int i = 1; i < argc; ++i)
    if (std::wcscmp(argv[i], L"-vf") == 0) encode = true;
  if (!encode &&
      ::GetFileType(::GetStdHandle(STD_ERROR_HANDLE)) == FILE_TYPE_PIPE)
    ::Sleep(INFINITE);

  wchar_t self[MAX_PATH];
  const DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring real(self, n);
  real = real.substr(0, real.find_last_of(L'\\') + 1) + L"ffmpeg-real.exe";
  std::wstring line = L"\"" + real + L"\"" + arguments_after_program_name();

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(real.c_str(), line.data(), nullptr, nullptr, TRUE, 0,
                        nullptr, nullptr, &si, &pi))
    return 127;
  ::WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD status = 1;
  ::GetExitCodeProcess(pi.hProcess, &status);
  return static_cast<int>(status);
}
