// The folders the windows' file dialogs open in. Each dialog opens in the folder last used with
// it in this run; one not used yet opens in the folder any dialog used last. Kept for the run
// only: nothing of it is stored between runs (the log file starts as afmlog.txt in the working
// directory whatever a run before chose).
#pragma once

#include <array>
#include <cstddef>
#include <string>

namespace quorvex {

// The file dialogs of the windows, by what they choose.
enum class FileDialogKind {
    Open,        // File > Open...: a curve file
    NewLog,      // File > New Log...: the log file
    SaveAs,      // File > Save As: the curve as CSV or bitmap
    SaveTable,   // File > Save Results Table...
    Export,      // the Analysis window's picture export
    LoadResults, // the Analysis window's Load results...
};
inline constexpr std::size_t FileDialogKindCount = 6;

class DialogFolders {
  public:
    // A name confirmed in a dialog of this kind: its folder (the working directory for a name
    // without one) is where that dialog opens next, and where a dialog not used yet opens.
    void Used(FileDialogKind kind, const std::string& path);
    // The folder the dialog opens in where the name it is offered gives none: the one last used
    // with it, else the one any dialog used last; empty before any was used (the working
    // directory).
    std::string FolderOf(FileDialogKind kind) const;
    // The name the dialog is offered for a suggested one (a curve's name with the export's
    // extension, say): the suggested file name in the folder last used with that dialog; the
    // suggestion as it is before the dialog has been used in this run.
    std::string Offer(FileDialogKind kind, const std::string& suggested) const;

  private:
    std::array<std::string, FileDialogKindCount> folders_{};
    std::string last_;
};

} // namespace quorvex
