#include <sys/stat.h>

#include "base/files.h"

namespace brisquel::sys {

namespace fs = std::filesystem;

namespace {

file_kind kind_from(fs::file_type type) {
  switch (type) {
    case fs::file_type::regular:
      return file_kind::regular;
    case fs::file_type::directory:
      return file_kind::folder;
    case fs::file_type::none:
    case fs::file_type::not_found:
      return file_kind::none;
    default:
      return file_kind::other;
  }
}

}  // namespace

file_kind kind_of(const fs::path& p) {
  std::error_code ec;
  const fs::file_status st = fs::status(p, ec);
  return ec ? file_kind::none : kind_from(st.type());
}

bool anything_at(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

std::vector<folder_entry> list_folder(const fs::path& folder) {
  std::error_code ec;
  return list_folder(folder, ec);
}

std::vector<folder_entry> list_folder(const fs::path& folder,
                                      std::error_code& ec) {
  std::vector<folder_entry> entries;
  ec.clear();
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code kind_ec;
    folder_entry e;
    e.path = it->path();
    e.is_link = it->is_symlink(kind_ec);
    if (e.is_link || kind_ec) {
      const fs::file_status st = it->status(kind_ec);
      e.kind = kind_ec ? file_kind::none : kind_from(st.type());
    } else {
      // What the listing itself says of an entry that is no link, where the
      // file system says it: a folder of thousands of videos costs no look
      // at each.
      e.kind = it->is_regular_file(kind_ec) ? file_kind::regular
               : it->is_directory(kind_ec)  ? file_kind::folder
                                            : file_kind::other;
      if (kind_ec) e.kind = file_kind::none;
    }
    entries.push_back(std::move(e));
  }
  return entries;
}

std::vector<fs::path> entry_names(const fs::path& folder) {
  std::vector<fs::path> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec))
    names.push_back(it->path().filename());
  return names;
}

file_at look_at(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return {};
  if (S_ISREG(st.st_mode))
    return {file_kind::regular, static_cast<std::uintmax_t>(st.st_size)};
  return {S_ISDIR(st.st_mode) ? file_kind::folder : file_kind::other, 0};
}

std::error_code make_folder(const fs::path& p) {
  std::error_code ec;
  fs::create_directory(p, ec);
  return ec;
}

void remove_tree(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

fs::path resolved_path(const fs::path& p, std::error_code& ec) {
  return fs::canonical(p, ec);
}

}  // namespace brisquel::sys
