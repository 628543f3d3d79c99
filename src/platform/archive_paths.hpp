#pragma once
// libarchive takes file names in the system's own form: bytes on Linux, UTF-16 on Windows, where
// a narrow name would be read in the legacy code page. These overloads pick the right call from
// the type of std::filesystem::path::c_str().
#include <archive.h>
#include <archive_entry.h>

namespace qs::platform {

inline int open_archive_file(archive* a, const char* path, std::size_t block) {
    return archive_read_open_filename(a, path, block);
}
inline int open_archive_file(archive* a, const wchar_t* path, std::size_t block) {
    return archive_read_open_filename_w(a, path, block);
}
inline void set_entry_pathname(archive_entry* e, const char* path) {
    archive_entry_set_pathname(e, path);
}
inline void set_entry_pathname(archive_entry* e, const wchar_t* path) {
    archive_entry_copy_pathname_w(e, path);
}
inline void set_entry_hardlink(archive_entry* e, const char* path) {
    archive_entry_set_hardlink(e, path);
}
inline void set_entry_hardlink(archive_entry* e, const wchar_t* path) {
    archive_entry_copy_hardlink_w(e, path);
}

}  // namespace qs::platform
