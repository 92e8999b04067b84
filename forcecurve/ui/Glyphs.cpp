#include "ui/Glyphs.h"

#include <QPixmap>

#include <cstring>

namespace quorvex::ui {

namespace {

// Palette: '.' olive (transparent), '#' black, 'm' maroon, 'G' green, 'n' navy, 'p' purple,
// 't' teal, 's' silver, 'g' grey, 'r' red, 'l' lime, 'y' yellow, 'b' blue, 'f' fuchsia,
// 'a' aqua, 'w' white.
struct PaletteEntry {
    char Key;
    QRgb Colour;
};

constexpr PaletteEntry Palette[16] = {
    {'#', 0xFF000000}, {'m', 0xFF800000}, {'G', 0xFF008000}, {'.', 0xFF808000},
    {'n', 0xFF000080}, {'p', 0xFF800080}, {'t', 0xFF008080}, {'s', 0xFFC0C0C0},
    {'g', 0xFF808080}, {'r', 0xFFFF0000}, {'l', 0xFF00FF00}, {'y', 0xFFFFFF00},
    {'b', 0xFF0000FF}, {'f', 0xFFFF00FF}, {'a', 0xFF00FFFF}, {'w', 0xFFFFFFFF},
};

// Each row: the normal image (16 characters), then the disabled image (16 characters).
constexpr const char* SimplexRows[16] = {
    "................................", "..........##....................",
    ".#######.#..#...................", ".##....#....#...................",
    "..##.......#....................", "...##.....#.....................",
    "....##...####...................", ".....##.........................",
    "....##..........................", "...##...........................",
    "..##............................", ".##....#........................",
    ".#######........................", "................................",
    "................................", "................................",
};

constexpr const char* GradRows[16] = {
    "................................", ".....#..........................",
    "...###.#...#....................", "..#..#.#...#....................",
    "..#..#..#.#.....................", "...###...#......................",
    "........#.......................", ".#############..................",
    "................................", ".....#..........................",
    "...###.#...#....................", "..#..#..#.#.....................",
    "..#..#...#......................", "..#..#..#.#.....................",
    "...###.#...#....................", "................................",
};

constexpr const char* ManualSensitivityRows[16] = {
    "................................", "..r.............................",
    "................................", "....r...........................",
    "................................", "......r.........................",
    ".#..............................", ".##.....r.......................",
    ".#w#............................", ".#ww#.....r.....................",
    ".#www#..........................", ".#wwww#.....r.#.................",
    ".#ww###.......#.................", ".#w#........###.................",
    ".##.............................", "................................",
};

constexpr const char* ManualFsRows[16] = {
    "................................", "..........#####.................",
    "..#.......r.....................", "..........r.....................",
    "....#.....r.....................", "..........r.....................",
    ".#....#...r.....................", ".##.......r.....................",
    ".#w#....#.r.....................", ".#ww#.....r.....................",
    ".#www#..........................", ".#wwww#.........................",
    ".#ww###.........................", ".#w#............................",
    ".##.............................", "................................",
};

constexpr const char* ZoomRows[16] = {
    "................................", "....#####...........ggggg.......",
    "..##swsws##.......gg.....gg.....", ".#swswswsws#.....g.........g....",
    ".#wswsrswsw#.....g....g....g....", ".#swswrwsws#.....g....g....g....",
    ".#wsrrrrrsw#.....g..ggggg..g....", ".#swswrwsws#.....g....g....g....",
    ".#wswsrswsw#.....g....g....g....", ".#swswswsws#.....g.........g....",
    "..##swsws##.......gg.....gg.....", "....#####.#y#.......ggggg.g.g...",
    "..........#yy#.............g..g.", "...........#yy#.............g..g",
    "............#yy#.............g.g", ".............##...............g.",
};

constexpr const char* ViewAllRows[16] = {
    "................................", "....#####...........ggggg.......",
    "..##swsws##.......gg.....gg.....", ".#swswswsws#.....g.........g....",
    ".#wswswswsw#.....g.........g....", ".#swswswsws#.....g.........g....",
    ".#wsrrrrrsw#.....g..ggggg..g....", ".#swswswsws#.....g.........g....",
    ".#wswswswsw#.....g.........g....", ".#swswswsws#.....g.........g....",
    "..##swsws##.......gg.....gg.....", "....#####.#y#.......ggggg.g.g...",
    "..........#yy#.............g..g.", "...........#yy#.............g..g",
    "............#yy#.............g.g", ".............##...............g.",
};

QPixmap Half(const QImage& bitmap, int left) {
    QImage half = bitmap.copy(left, 0, 16, 16).convertToFormat(QImage::Format_ARGB32);
    const QRgb transparent = bitmap.pixel(0, 15);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            if (half.pixel(x, y) == transparent) half.setPixel(x, y, qRgba(0, 0, 0, 0));
    return QPixmap::fromImage(half);
}

} // namespace

bool GlyphPaletteColour(char key, QRgb& colour) {
    for (const PaletteEntry& e : Palette) {
        if (e.Key == key) {
            colour = e.Colour;
            return true;
        }
    }
    return false;
}

const char* const* GlyphRows(Glyph glyph) {
    switch (glyph) {
    case Glyph::Simplex:
        return SimplexRows;
    case Glyph::Grad:
        return GradRows;
    case Glyph::ManualSensitivity:
        return ManualSensitivityRows;
    case Glyph::ManualFs:
        return ManualFsRows;
    case Glyph::Zoom:
        return ZoomRows;
    case Glyph::ViewAll:
        return ViewAllRows;
    }
    return SimplexRows;
}

QImage GlyphBitmap(Glyph glyph) {
    QImage bitmap(32, 16, QImage::Format_RGB32);
    const char* const* rows = GlyphRows(glyph);
    for (int y = 0; y < 16; ++y) {
        const std::size_t length = std::strlen(rows[y]);
        for (int x = 0; x < 32; ++x) {
            QRgb colour = Palette[3].Colour; // olive where the map says nothing
            if (static_cast<std::size_t>(x) < length) GlyphPaletteColour(rows[y][x], colour);
            bitmap.setPixel(x, y, colour);
        }
    }
    return bitmap;
}

QIcon GlyphIcon(Glyph glyph) {
    const QImage bitmap = GlyphBitmap(glyph);
    QIcon icon;
    icon.addPixmap(Half(bitmap, 0), QIcon::Normal);
    icon.addPixmap(Half(bitmap, 16), QIcon::Disabled);
    return icon;
}

} // namespace quorvex::ui
