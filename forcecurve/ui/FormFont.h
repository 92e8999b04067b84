// The font of every form: MS Sans Serif 8 point (11 pixels at 96 dots per inch), or the nearest
// face of similar width that the desktop has, so the captions fit the fixed layouts.
#pragma once

#include <QFont>
#include <QFontMetrics>
#include <QStringList>

namespace quorvex::ui {

inline QFont FormFont() {
    QFont font;
    font.setFamilies({"MS Sans Serif", "Microsoft Sans Serif", "Liberation Sans", "Arial",
                      "DejaVu Sans Condensed", "DejaVu Sans"});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    return font;
}

// A face wider than the one the layout was made for may not fit a caption into the room its
// control has: the control's font is made smaller, a pixel at a time, until it fits.
inline QFont FittingFont(QFont font, const QString& caption, int room) {
    while (font.pixelSize() > 8 && QFontMetrics(font).horizontalAdvance(caption) > room)
        font.setPixelSize(font.pixelSize() - 1);
    return font;
}

} // namespace quorvex::ui
