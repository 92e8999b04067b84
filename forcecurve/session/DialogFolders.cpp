#include "session/DialogFolders.h"

#include <filesystem>
#include <system_error>

namespace quorvex {

namespace {

std::size_t Slot(FileDialogKind kind) {
    return static_cast<std::size_t>(kind);
}

} // namespace

void DialogFolders::Used(FileDialogKind kind, const std::string& path) {
    if (path.empty()) return;
    std::error_code error;
    std::filesystem::path full = std::filesystem::absolute(path, error);
    if (error) full = path;
    const std::string folder = full.parent_path().string();
    if (folder.empty()) return;
    folders_[Slot(kind)] = folder;
    last_ = folder;
}

std::string DialogFolders::FolderOf(FileDialogKind kind) const {
    const std::string& own = folders_[Slot(kind)];
    return own.empty() ? last_ : own;
}

std::string DialogFolders::Offer(FileDialogKind kind, const std::string& suggested) const {
    const std::string& own = folders_[Slot(kind)];
    if (own.empty() || suggested.empty()) return suggested;
    const std::filesystem::path name = std::filesystem::path(suggested).filename();
    if (name.empty()) return suggested;
    return (std::filesystem::path(own) / name).string();
}

} // namespace quorvex
