#pragma once

#include <vector>

#include <windows.h>

#include "window/StationLayout.h"
#include "window/StationView.h"

namespace pindrel::win {

// The station's tiles, painted from the layout both windows share into a bitmap that reaches the
// screen in one step; it scrolls vertically when they do not fit.
class TileBoard {
  public:
    TileBoard(HINSTANCE instance, HWND parent);
    ~TileBoard();
    TileBoard(const TileBoard&) = delete;
    TileBoard& operator=(const TileBoard&) = delete;

    HWND handle() const { return m_window; }
    void setTiles(const std::vector<StationTile>& tiles);
    // A wheel turned over the board, by the window that received it.
    void wheel(int delta);

  private:
    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT dispatch(UINT message, WPARAM wParam, LPARAM lParam);
    void paint();
    void paintTile(HDC dc, const StationTile& tile, const TileBox& box) const;
    void fitScrollBar();
    void scrollTo(int position);

    HWND m_window = nullptr;
    std::vector<StationTile> m_tiles;
    int m_scroll = 0;
    struct Fonts {
        HFONT port, text, result, reason;
    };
    Fonts m_fonts;
};

} // namespace pindrel::win
