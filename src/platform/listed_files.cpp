/*
 * Answers file-information queries from a cached listing of each parent folder, listing each
 * folder only on its first query. When a folder cannot be listed, or the entry is a link, it asks
 * file_info for that path instead.
 */
#include "platform/file.hpp"

namespace qs::platform {

std::optional<FileInfo> ListedFiles::info(const std::filesystem::path& path) {
    // A failed listing leaves the slot empty, and that empty slot stays cached, so the folder is
    // not listed again.
    auto [folder, fresh] = folders_.try_emplace(path.parent_path());
    if (fresh) {
        if (auto entries = list_folder(folder->first)) {
            Listing listing;
            for (auto& entry : *entries) {
                auto name = entry.name;
                listing.emplace(std::move(name), std::move(entry));
            }
            folder->second = std::move(listing);
        }
    }
    if (!folder->second) return file_info(path);
    const auto entry = folder->second->find(path.filename());
    if (entry == folder->second->end()) return std::nullopt;
    if (entry->second.link) return file_info(path);
    return entry->second.info;
}

}  // namespace qs::platform
