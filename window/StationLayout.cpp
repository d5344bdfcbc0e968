/*
 * Computes the station window's tile grid, the boxes inside a tile and its colours as plain
 * numbers, without drawing anything. tileBoxes fills rows from left to right, tilesHeight reads
 * the total height off its last box, and tileParts divides one such box.
 */
#include "window/StationLayout.h"

#include <algorithm>

namespace pindrel {

namespace {

constexpr int kPad = 10;
constexpr int kLine = 20;
constexpr int kBarHeight = 10;
constexpr int kResultHeight = 40;

} // namespace

std::vector<TileBox> tileBoxes(int width, std::size_t tiles)
{
    // The added gap makes up for the last column having none: width 640 gives 648 / 218 = 2
    // columns of (640 - 8) / 2 = 316.
    const int columns = std::max(1, (width + kTileGap) / (kTileMinWidth + kTileGap));
    const int tileWidth = std::max(kTileMinWidth, (width - (columns - 1) * kTileGap) / columns);
    std::vector<TileBox> boxes;
    for (std::size_t i = 0; i < tiles; ++i) {
        const int column = static_cast<int>(i % static_cast<std::size_t>(columns));
        const int row = static_cast<int>(i / static_cast<std::size_t>(columns));
        boxes.push_back({column * (tileWidth + kTileGap), row * (kTileHeight + kTileGap), tileWidth, kTileHeight});
    }
    return boxes;
}

int tilesHeight(int width, std::size_t tiles)
{
    const std::vector<TileBox> boxes = tileBoxes(width, tiles);
    // Boxes run row by row, so the last one is in the lowest row.
    return boxes.empty() ? 0 : boxes.back().y + boxes.back().height;
}

TileParts tileParts(const TileBox& t)
{
    const int inner = t.width - 2 * kPad;
    const int half = inner / 2;
    TileParts p;
    p.port = {t.x + kPad, t.y + kPad, half, kLine};
    // Takes the odd pixel when the inner width does not halve.
    p.serial = {t.x + kPad + half, t.y + kPad, inner - half, kLine};
    p.phase = {t.x + kPad, t.y + kPad + kLine, inner, kLine};
    p.bar = {t.x + kPad, t.y + kPad + 2 * kLine, inner, kBarHeight};
    p.result = {t.x + kPad, p.bar.y + kBarHeight + 2, inner, kResultHeight};
    // Gets the height left over: 132 - 10 - 102 = 20, one line.
    p.reason = {t.x + kPad, p.result.y + kResultHeight, inner, t.y + t.height - kPad - (p.result.y + kResultHeight)};
    return p;
}

TileColors tileColors(TileLook look)
{
    switch (look) {
    case TileLook::Passed:
        return {0x2E7D32, 0xFFFFFF};
    case TileLook::Failed:
        return {0xC62828, 0xFFFFFF};
    case TileLook::Waiting:
    case TileLook::Flashing:
        break;
    }
    return {0xE0E0E0, 0x212121};
}

} // namespace pindrel
