// The pictures of the main window's six speed buttons, drawn in code as pixel maps: one
// character per pixel, a palette of the 16 standard colours. Each bitmap is 32 x 16: the normal
// image on the left, the disabled image on the right; olive, the colour of the bottom-left pixel,
// is transparent.
#pragma once

#include <QIcon>
#include <QImage>

namespace quorvex::ui {

enum class Glyph { Simplex, Grad, ManualSensitivity, ManualFs, Zoom, ViewAll };

// The 32 x 16 bitmap with every pixel in its palette colour (olive included).
QImage GlyphBitmap(Glyph glyph);

// The colour of one palette character; false for a character outside the palette.
bool GlyphPaletteColour(char key, QRgb& colour);

// The 16 rows of 32 characters of the map as written in the source.
const char* const* GlyphRows(Glyph glyph);

// The button icon: the left half as the normal image, the right half as the disabled image,
// the transparent colour cleared.
QIcon GlyphIcon(Glyph glyph);

} // namespace quorvex::ui
