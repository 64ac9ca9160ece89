// Plays a virus scanner on the finished copy of a brisquel.exe under test,
// for the Windows package's end-to-end tests:
//
//   file_holder OUTPUT_FOLDER NAME SECONDS
//
// waits (up to 120 seconds) for the encode's file NAME in a job folder
// OUTPUT_FOLDER\NAME.part-*, opens it as a scanner does (reading, without
// FILE_SHARE_DELETE, so that it cannot be renamed meanwhile), waits until
// FFmpeg has closed it, then holds it SECONDS more and lets go. Exit status
// 0 when it held the finished file that long.
//
//   file_holder resources EXE
//
// prints what Explorer reads from EXE: its version strings, its icon (the
// first icon group: its name, then each image's size and a hash of its
// bytes) and its manifest.

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <string>

namespace {

// The encode's file in the first job folder there, or "".
std::wstring find_partial(const std::wstring& folder,
                          const std::wstring& name) {
  WIN32_FIND_DATAW data{};
  HANDLE find =
      ::FindFirstFileW((folder + L"\\" + name + L".part-*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return {};
  ::FindClose(find);
  const std::wstring file = folder + L"\\" + data.cFileName + L"\\" + name;
  return ::GetFileAttributesW(file.c_str()) != INVALID_FILE_ATTRIBUTES
             ? file
             : std::wstring();
}

int hold(const std::wstring& folder, const std::wstring& name, int seconds) {
  HANDLE held = INVALID_HANDLE_VALUE;
  std::wstring file;
  for (int i = 0; i < 12000 && held == INVALID_HANDLE_VALUE; ++i) {
    file = find_partial(folder, name);
    if (!file.empty())
      held = ::CreateFileW(file.c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE) ::Sleep(10);
  }
  if (held == INVALID_HANDLE_VALUE) return 1;
  // An open that lets nobody write succeeds only once FFmpeg, which writes,
  // has closed the file.
  bool finished = false;
  for (int i = 0; i < 12000 && !finished; ++i) {
    HANDLE probe =
        ::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe != INVALID_HANDLE_VALUE) {
      ::CloseHandle(probe);
      finished = true;
    } else {
      ::Sleep(10);
    }
  }
  if (!finished) return 1;
  ::Sleep(static_cast<DWORD>(seconds) * 1000);
  ::CloseHandle(held);
  return 0;
}

std::wstring version_string(const std::wstring& exe, const wchar_t* key) {
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(exe.c_str(), &ignored);
  if (size == 0) return L"(none)";
  std::wstring block(size, L'\0');
  if (!::GetFileVersionInfoW(exe.c_str(), 0, size, block.data()))
    return L"(none)";
  void* value = nullptr;
  UINT length = 0;
  const std::wstring sub = std::wstring(L"\\StringFileInfo\\040904B0\\") + key;
  if (!::VerQueryValueW(block.data(), sub.c_str(), &value, &length) ||
      length == 0)
    return L"(none)";
  return static_cast<const wchar_t*>(value);
}

void print_utf8(const std::wstring& text) {
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(),
                                      static_cast<int>(text.size()), nullptr, 0,
                                      nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                        out.data(), n, nullptr, nullptr);
  std::fwrite(out.data(), 1, out.size(), stdout);
}

// RT_GROUP_ICON and RT_ICON, as the wide calls take them.
const wchar_t* const group_icon_type = MAKEINTRESOURCEW(14);
const wchar_t* const icon_type = MAKEINTRESOURCEW(3);

#pragma pack(push, 2)
struct icon_group_entry {
  BYTE width, height, colours, reserved;
  WORD planes, bits;
  DWORD bytes;
  WORD id;
};
#pragma pack(pop)

BOOL CALLBACK first_name(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR found) {
  *reinterpret_cast<std::wstring*>(found) =
      IS_INTRESOURCE(name)
          ? L"#" + std::to_wstring(reinterpret_cast<ULONG_PTR>(name))
          : std::wstring(name);
  return FALSE;
}

const void* resource_bytes(HMODULE module, const wchar_t* name,
                           const wchar_t* type, DWORD* size) {
  HRSRC r = ::FindResourceW(module, name, type);
  if (r == nullptr) return nullptr;
  *size = ::SizeofResource(module, r);
  return ::LockResource(::LoadResource(module, r));
}

void print_icon(HMODULE module) {
  std::wstring group;
  ::EnumResourceNamesW(module, group_icon_type, first_name,
                       reinterpret_cast<LONG_PTR>(&group));
  if (group.empty()) {
    std::printf("Icon group: (none)\n");
    return;
  }
  print_utf8(L"Icon group: " + group + L"\n");
  const wchar_t* name =
      group[0] == L'#'
          ? MAKEINTRESOURCEW(std::wcstol(group.c_str() + 1, nullptr, 10))
          : group.c_str();
  DWORD size = 0;
  const auto* dir = static_cast<const WORD*>(
      resource_bytes(module, name, group_icon_type, &size));
  if (dir == nullptr || size < 6) return;
  const auto* entries = reinterpret_cast<const icon_group_entry*>(dir + 3);
  for (WORD i = 0; i < dir[2]; ++i) {
    DWORD bytes = 0;
    const auto* data = static_cast<const unsigned char*>(resource_bytes(
        module, MAKEINTRESOURCEW(entries[i].id), icon_type, &bytes));
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (DWORD b = 0; data != nullptr && b < bytes; ++b)
      hash = (hash ^ data[b]) * 1099511628211ull;
    std::printf("Icon: %ux%u %016llx\n",
                entries[i].width ? entries[i].width : 256,
                entries[i].height ? entries[i].height : 256,
                static_cast<unsigned long long>(hash));
  }
}

int resources(const std::wstring& exe) {
  for (const wchar_t* key :
       {L"ProductName", L"ProductVersion", L"FileVersion", L"CompanyName",
        L"LegalCopyright", L"OriginalFilename"}) {
    print_utf8(std::wstring(key) + L": " + version_string(exe, key) + L"\n");
  }
  HMODULE module = ::LoadLibraryExW(
      exe.c_str(), nullptr,
      LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (module == nullptr) return 1;
  print_icon(module);
  HRSRC manifest =
      ::FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  if (manifest != nullptr) {
    const char* text = static_cast<const char*>(
        ::LockResource(::LoadResource(module, manifest)));
    std::fwrite(text, 1, ::SizeofResource(module, manifest), stdout);
  }
  std::fflush(stdout);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 3 && std::wcscmp(argv[1], L"resources") == 0)
    return resources(argv[2]);
  if (argc == 4)
    return hold(argv[1], argv[2], std::wcstol(argv[3], nullptr, 10));
  return 2;
}
