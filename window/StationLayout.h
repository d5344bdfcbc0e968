#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "window/StationView.h"

namespace pindrel {

// The station window's tiles, laid out and coloured once for both windows, in pixels.
struct TileBox {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// Inside one tile: the port's name, the phase with its bar, the serial, the result in large
// letters and the failure's reason under it.
struct TileParts {
    TileBox port;
    TileBox phase;
    TileBox bar;
    TileBox serial;
    TileBox result;
    TileBox reason;
};

inline constexpr int kTileMinWidth = 210;
inline constexpr int kTileHeight = 132;
inline constexpr int kTileGap = 8;

// As many columns as tiles of the least width fit in width (at least one), sharing it.
std::vector<TileBox> tileBoxes(int width, std::size_t tiles);
// The height the tiles need at that width.
int tilesHeight(int width, std::size_t tiles);
TileParts tileParts(const TileBox& tile);

struct TileColors {
    std::uint32_t background; // 0xRRGGBB
    std::uint32_t text;
};

// Green for a pass, red for a failure, neutral while waiting or flashing: readable across a room.
TileColors tileColors(TileLook look);
inline constexpr std::uint32_t kTileBarColor = 0x1565C0;
inline constexpr std::uint32_t kTileBarTrackColor = 0xBDBDBD;

} // namespace pindrel
