// The curve file a drag onto a window carries: the main and the Analysis window open it.
#pragma once

#include <QFile>
#include <QMimeData>
#include <QUrl>

#include <string>

namespace quorvex::ui {

// The first local file the drag carries, as the file system names it (bytes); empty when it
// carries none (text, a web address).
inline std::string DroppedFile(const QMimeData* data) {
    if (data == nullptr || !data->hasUrls()) return {};
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) return QFile::encodeName(url.toLocalFile()).toStdString();
    return {};
}

} // namespace quorvex::ui
