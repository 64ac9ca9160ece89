// Reads and drives what a user sees of the Windows installer, for the
// Windows package's end-to-end tests:
//
//   shell_helper shortcut LNK         prints the shortcut's target, its
//                                     arguments, working folder and icon,
//                                     read as Explorer reads them
//   shell_helper uninstall-entries    prints every entry under HKCU's
//                                     Uninstall key whose DisplayName
//                                     begins with "Brisquel", with its
//                                     values
//   shell_helper page TITLE TEXT      waits (up to 60 seconds) until the
//                                     window whose title begins with TITLE
//                                     and that takes input shows a line
//                                     holding TEXT, then prints the
//                                     window's place (its client area on
//                                     the screen) and each line of its
//                                     controls' texts; exit status 1 when
//                                     it did not come
//   shell_helper click TITLE ID       clicks the button ID of that window
//
// Text is printed as UTF-8.

#include <objbase.h>
#include <shlobj.h>
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

void print_utf8(const std::wstring& text) {
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(),
                                      static_cast<int>(text.size()), nullptr, 0,
                                      nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                        out.data(), n, nullptr, nullptr);
  std::fwrite(out.data(), 1, out.size(), stdout);
}

int shortcut(const wchar_t* lnk) {
  if (FAILED(::CoInitialize(nullptr))) return 1;
  IShellLinkW* link = nullptr;
  if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IShellLinkW,
                                reinterpret_cast<void**>(&link))))
    return 1;
  IPersistFile* file = nullptr;
  if (FAILED(link->QueryInterface(IID_IPersistFile,
                                  reinterpret_cast<void**>(&file))) ||
      FAILED(file->Load(lnk, STGM_READ)))
    return 1;
  wchar_t text[MAX_PATH * 2] = {};
  int icon_index = 0;
  link->GetPath(text, MAX_PATH * 2, nullptr, SLGP_RAWPATH);
  print_utf8(std::wstring(L"Target: ") + text + L"\n");
  text[0] = L'\0';
  link->GetArguments(text, MAX_PATH * 2);
  print_utf8(std::wstring(L"Arguments: ") + text + L"\n");
  text[0] = L'\0';
  link->GetWorkingDirectory(text, MAX_PATH * 2);
  print_utf8(std::wstring(L"Working folder: ") + text + L"\n");
  text[0] = L'\0';
  link->GetIconLocation(text, MAX_PATH * 2, &icon_index);
  print_utf8(std::wstring(L"Icon: ") + text + L"," +
             std::to_wstring(icon_index) + L"\n");
  file->Release();
  link->Release();
  return 0;
}

int uninstall_entries() {
  HKEY uninstall = nullptr;
  if (::RegOpenKeyExW(
          HKEY_CURRENT_USER,
          L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall", 0,
          KEY_READ, &uninstall) != ERROR_SUCCESS)
    return 0;  // no entry at all
  wchar_t name[256];
  for (DWORD i = 0;; ++i) {
    DWORD name_size = 256;
    if (::RegEnumKeyExW(uninstall, i, name, &name_size, nullptr, nullptr,
                        nullptr, nullptr) != ERROR_SUCCESS)
      break;
    HKEY entry = nullptr;
    if (::RegOpenKeyExW(uninstall, name, 0, KEY_READ, &entry) != ERROR_SUCCESS)
      continue;
    std::vector<std::wstring> lines;
    bool ours = false;
    for (DWORD v = 0;; ++v) {
      wchar_t value_name[256];
      DWORD value_name_size = 256;
      BYTE data[4096] = {};
      DWORD data_size = sizeof data - sizeof(wchar_t);
      DWORD type = 0;
      if (::RegEnumValueW(entry, v, value_name, &value_name_size, nullptr,
                          &type, data, &data_size) != ERROR_SUCCESS)
        break;
      std::wstring value;
      if (type == REG_SZ || type == REG_EXPAND_SZ)
        value = reinterpret_cast<const wchar_t*>(data);
      else if (type == REG_DWORD)
        value = L"dword " + std::to_wstring(*reinterpret_cast<DWORD*>(data));
      else
        value = L"type " + std::to_wstring(type);
      if (std::wcscmp(value_name, L"DisplayName") == 0 &&
          value.starts_with(L"Brisquel"))
        ours = true;
      lines.push_back(std::wstring(value_name) + L": " + value + L"\n");
    }
    ::RegCloseKey(entry);
    if (!ours) continue;
    print_utf8(std::wstring(L"[") + name + L"]\n");
    for (const std::wstring& line : lines) print_utf8(line);
  }
  ::RegCloseKey(uninstall);
  return 0;
}

struct window_search {
  const wchar_t* title;
  HWND found = nullptr;
};

// The visible window whose title begins with `title` (a page adds its own
// name) that takes input: with a message box open, that is the box, not
// the page behind it.
HWND find_window(const wchar_t* title) {
  window_search search{title};
  ::EnumWindows(
      [](HWND w, LPARAM p) -> BOOL {
        auto* s = reinterpret_cast<window_search*>(p);
        wchar_t text[256] = {};
        ::GetWindowTextW(w, text, 256);
        if (std::wcsncmp(text, s->title, std::wcslen(s->title)) != 0 ||
            !::IsWindowVisible(w) || !::IsWindowEnabled(w))
          return TRUE;
        s->found = w;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// The texts of the window's visible controls, each line of them a line.
std::vector<std::wstring> control_texts(HWND w) {
  std::vector<std::wstring> texts;
  ::EnumChildWindows(
      w,
      [](HWND c, LPARAM p) -> BOOL {
        if (!::IsWindowVisible(c)) return TRUE;
        // Asked of the control itself: GetWindowText gives another
        // process's edit and rich edit boxes as empty.
        DWORD_PTR length = 0;
        if (!::SendMessageTimeoutW(c, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG,
                                   2000, &length) ||
            length == 0)
          return TRUE;
        std::wstring text(length + 1, L'\0');
        DWORD_PTR copied = 0;
        ::SendMessageTimeoutW(c, WM_GETTEXT, length + 1,
                              reinterpret_cast<LPARAM>(text.data()),
                              SMTO_ABORTIFHUNG, 2000, &copied);
        text.resize(copied);
        auto* texts = reinterpret_cast<std::vector<std::wstring>*>(p);
        std::size_t start = 0;
        while (start < text.size()) {
          std::size_t end = text.find_first_of(L"\r\n", start);
          if (end == std::wstring::npos) end = text.size();
          if (end > start) texts->push_back(text.substr(start, end - start));
          start = end + 1;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&texts));
  return texts;
}

int page(const wchar_t* title, const wchar_t* wanted) {
  for (int i = 0; i < 600; ++i) {
    if (HWND w = find_window(title)) {
      const std::vector<std::wstring> texts = control_texts(w);
      for (const std::wstring& t : texts) {
        if (t.find(wanted) == std::wstring::npos) continue;
        // The client area: without a window manager nothing else is drawn.
        RECT r{};
        ::GetClientRect(w, &r);
        POINT corner{0, 0};
        ::ClientToScreen(w, &corner);
        std::printf("Place: %ld %ld %ld %ld\n", corner.x, corner.y, r.right,
                    r.bottom);
        for (const std::wstring& line : texts) print_utf8(line + L"\n");
        return 0;
      }
    }
    ::Sleep(100);
  }
  return 1;
}

int click(const wchar_t* title, int id) {
  HWND w = find_window(title);
  HWND button = w != nullptr ? ::GetDlgItem(w, id) : nullptr;
  if (button == nullptr) return 1;
  // Posted, as a click is: the installer may answer with a message box.
  return ::PostMessageW(w, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                        reinterpret_cast<LPARAM>(button))
             ? 0
             : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  int status = 2;
  if (argc == 3 && std::wcscmp(argv[1], L"shortcut") == 0)
    status = shortcut(argv[2]);
  else if (argc == 2 && std::wcscmp(argv[1], L"uninstall-entries") == 0)
    status = uninstall_entries();
  else if (argc == 4 && std::wcscmp(argv[1], L"page") == 0)
    status = page(argv[2], argv[3]);
  else if (argc == 4 && std::wcscmp(argv[1], L"click") == 0)
    status =
        click(argv[2], static_cast<int>(std::wcstol(argv[3], nullptr, 10)));
  std::fflush(stdout);
  return status;
}
