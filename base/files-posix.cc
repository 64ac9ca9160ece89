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

std::optional<std::uint64_t> file_size(const fs::path& p) {
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return std::nullopt;
  const std::uintmax_t size = fs::file_size(p, ec);
  if (ec) return std::nullopt;
  return size;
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
    const fs::file_status st = it->status(kind_ec);
    e.kind = kind_ec ? file_kind::none : kind_from(st.type());
    entries.push_back(std::move(e));
  }
  return entries;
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
