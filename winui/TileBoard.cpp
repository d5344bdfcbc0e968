/*
 * Paints a scrolling child window from its own copy of the tiles. setTiles, scrollTo and a change
 * of size update m_tiles or m_scroll and invalidate the window; drawing follows in paint, which
 * takes the boxes from the shared layout and has paintTile draw those in view. Windows' scroll bar
 * decides which positions are valid: fitScrollBar gives it the range, and both fitScrollBar and
 * scrollTo read the accepted position back into m_scroll. windowProc ties the window to its
 * object, and m_window is null again once the window is gone.
 */
#include "winui/TileBoard.h"

#include <algorithm>

#include "window/StationLayout.h"
#include "winui/Controls.h"
#include "winui/Utf.h"

namespace pindrel::win {

namespace {

constexpr const wchar_t* kTileBoardClass = L"PindrelTiles";
constexpr int kScrollLine = kTileGap + kTileHeight / 4;
constexpr int kCornerDiameter = 12;

// Red is the high byte in the layout's colours but the low byte in a COLORREF: 0x336699 becomes
// 0x00996633.
COLORREF colorRefOf(std::uint32_t rgb)
{
    return RGB(rgb >> 16 & 0xFF, rgb >> 8 & 0xFF, rgb & 0xFF);
}

// Turns layout coordinates, which start at the top of the whole board, into client ones. A box at
// y 100, 50 high, with a scroll of 30 covers 70 to 120.
RECT rectOf(const TileBox& b, int scroll)
{
    return {b.x, b.y - scroll, b.x + b.width, b.y - scroll + b.height};
}

void fillBox(HDC dc, RECT r, std::uint32_t rgb)
{
    HBRUSH brush = CreateSolidBrush(colorRefOf(rgb));
    FillRect(dc, &r, brush);
    DeleteObject(brush);
}

// Leaves its font selected in dc; paint puts the original back at the end. DT_VCENTER works only
// together with DT_SINGLELINE.
void drawLine(HDC dc, HFONT font, const std::string& line, RECT r, UINT format)
{
    SelectObject(dc, font);
    DrawTextW(dc, widen(line).c_str(), -1, &r, format | DT_SINGLELINE | DT_NOPREFIX);
}

// Must cover each field that paintTile draws from: a change in a field left out here would not
// reach the screen through setTiles.
bool sameTile(const StationTile& a, const StationTile& b)
{
    return a.port == b.port && a.look == b.look && a.phase == b.phase && a.percent == b.percent &&
           a.serial == b.serial && a.result == b.result && a.reason == b.reason;
}

} // namespace

void TileBoard::paintTile(HDC dc, const StationTile& tile, const TileBox& box) const
{
    const int scroll = m_scroll;
    const TileColors colors = tileColors(tile.look);
    const TileParts parts = tileParts(box);
    HBRUSH brush = CreateSolidBrush(colorRefOf(colors.background));
    HGDIOBJ oldBrush = SelectObject(dc, brush);
    HGDIOBJ oldPen = SelectObject(dc, GetStockObject(NULL_PEN));
    const RECT r = rectOf(box, scroll);
    // Without a pen the shape leaves out its right and bottom edges.
    RoundRect(dc, r.left, r.top, r.right + 1, r.bottom + 1, kCornerDiameter, kCornerDiameter);
    // The brush has to leave the device context before it is deleted.
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
    DeleteObject(brush);

    SetTextColor(dc, colorRefOf(colors.text));
    drawLine(dc, m_fonts.port, tile.port, rectOf(parts.port, scroll), DT_LEFT | DT_VCENTER);
    drawLine(dc, m_fonts.text, tile.serial, rectOf(parts.serial, scroll), DT_RIGHT | DT_VCENTER);
    drawLine(dc, m_fonts.text, tile.phase, rectOf(parts.phase, scroll), DT_LEFT | DT_VCENTER);
    if (tile.look == TileLook::Flashing) {
        RECT bar = rectOf(parts.bar, scroll);
        fillBox(dc, bar, kTileBarTrackColor);
        // The clamp keeps the bar inside its track. Multiplying before dividing keeps the
        // precision: a width of 200 at 37 percent gives 74.
        bar.right = bar.left + parts.bar.width * std::clamp(tile.percent, 0, 100) / 100;
        fillBox(dc, bar, kTileBarColor);
    }
    drawLine(dc, m_fonts.result, tile.result, rectOf(parts.result, scroll), DT_CENTER | DT_VCENTER);
    drawLine(dc, m_fonts.reason, tile.reason, rectOf(parts.reason, scroll), DT_CENTER | DT_TOP | DT_END_ELLIPSIS);
}

TileBoard::TileBoard(HINSTANCE instance, HWND parent)
    : m_fonts{makeMessageFont(16, true), makeMessageFont(14, false), makeMessageFont(34, true),
              makeMessageFont(13, false)}
{
    WNDCLASSEXW board{};
    board.cbSize = sizeof board;
    board.lpfnWndProc = windowProc;
    board.hInstance = instance;
    board.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    board.lpszClassName = kTileBoardClass;
    RegisterClassExW(&board);
    // The result is not kept, since windowProc stores the handle in m_window during this call,
    // through the `this` passed last. The board has no size until its parent moves it.
    CreateWindowExW(0, kTileBoardClass, L"", WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_CLIPSIBLINGS, 0, 0, 0, 0, parent,
                    nullptr, instance, this);
}

TileBoard::~TileBoard()
{
    // The parent may have destroyed the board already; WM_NCDESTROY has then cleared m_window. The
    // window goes before the fonts it paints with.
    if (m_window)
        DestroyWindow(m_window);
    for (HFONT font : {m_fonts.port, m_fonts.text, m_fonts.result, m_fonts.reason})
        DeleteObject(font);
}

void TileBoard::setTiles(const std::vector<StationTile>& tiles)
{
    // The sizes are compared first because std::equal reads as many elements of m_tiles as tiles
    // has. Equal tiles cause no repaint.
    if (tiles.size() == m_tiles.size() && std::equal(tiles.begin(), tiles.end(), m_tiles.begin(), sameTile))
        return;
    // True for fewer tiles as well: either way the height to scroll through may differ.
    const bool more = tiles.size() != m_tiles.size();
    m_tiles = tiles;
    if (more)
        fitScrollBar();
    InvalidateRect(m_window, nullptr, FALSE);
}

void TileBoard::wheel(int delta)
{
    // A positive delta scrolls up, three lines per full notch. Multiplying first lets finer wheels
    // count: a delta of 30 moves three quarters of a line.
    scrollTo(m_scroll - delta * 3 * kScrollLine / WHEEL_DELTA);
}

LRESULT CALLBACK TileBoard::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE) {
        auto* self = static_cast<TileBoard*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        self->m_window = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    // Null for a message that arrives before WM_NCCREATE has stored the object; such a message
    // gets the default handling.
    auto* self = reinterpret_cast<TileBoard*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    return self ? self->dispatch(message, wParam, lParam) : DefWindowProcW(window, message, wParam, lParam);
}

LRESULT TileBoard::dispatch(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_SIZE:
        fitScrollBar();
        InvalidateRect(m_window, nullptr, FALSE);
        return 0;
    case WM_VSCROLL: {
        SCROLLINFO info{};
        info.cbSize = sizeof info;
        info.fMask = SIF_ALL;
        GetScrollInfo(m_window, SB_VERT, &info);
        const int page = static_cast<int>(info.nPage);
        switch (LOWORD(wParam)) {
        case SB_LINEUP:
            scrollTo(m_scroll - kScrollLine);
            break;
        case SB_LINEDOWN:
            scrollTo(m_scroll + kScrollLine);
            break;
        case SB_PAGEUP:
            scrollTo(m_scroll - page);
            break;
        case SB_PAGEDOWN:
            scrollTo(m_scroll + page);
            break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION:
            // nTrackPos has the full 32 bits, whereas the position packed into wParam has only 16.
            scrollTo(info.nTrackPos);
            break;
        case SB_TOP:
            scrollTo(0);
            break;
        case SB_BOTTOM:
            // Beyond the last valid position when the page is taller than one pixel; scrollTo lets
            // Windows limit it.
            scrollTo(info.nMax);
            break;
        }
        return 0;
    }
    case WM_MOUSEWHEEL:
        wheel(GET_WHEEL_DELTA_WPARAM(wParam));
        return 0;
    case WM_ERASEBKGND:
        return 1; // every pixel is painted
    case WM_PAINT:
        paint();
        return 0;
    case WM_NCDESTROY: {
        // m_window is cleared for the destructor's sake, so the default handling needs the handle
        // from a copy.
        HWND window = m_window;
        m_window = nullptr;
        return DefWindowProcW(window, message, wParam, lParam);
    }
    }
    return DefWindowProcW(m_window, message, wParam, lParam);
}

void TileBoard::fitScrollBar()
{
    RECT client;
    GetClientRect(m_window, &client);
    const int height = tilesHeight(client.right, m_tiles.size());
    // The bar stays, disabled when everything fits: a bar that came and went would change the
    // width, and so the columns, under the operator's eyes.
    SCROLLINFO info{};
    info.cbSize = sizeof info;
    info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_DISABLENOSCROLL;
    info.nMin = 0;
    // The range includes its end, and Windows limits the position to nMax - nPage + 1. Tiles 500
    // high in a client of 200 give nMax 499 and a last position of 300, where the bottom edges
    // meet.
    info.nMax = std::max(0, height - 1);
    info.nPage = static_cast<UINT>(client.bottom);
    info.nPos = m_scroll;
    SetScrollInfo(m_window, SB_VERT, &info, TRUE);
    // Windows may have lowered the position, as when tiles went away or the window grew; paint
    // must use the corrected one.
    m_scroll = GetScrollPos(m_window, SB_VERT);
}

// Takes any position, even a negative one: Windows limits it to the range and page set by
// fitScrollBar. Nothing is repainted when the position stays the same, as at either end.
void TileBoard::scrollTo(int position)
{
    SCROLLINFO info{};
    info.cbSize = sizeof info;
    info.fMask = SIF_POS;
    info.nPos = position;
    SetScrollInfo(m_window, SB_VERT, &info, TRUE);
    const int now = GetScrollPos(m_window, SB_VERT);
    if (now != m_scroll) {
        m_scroll = now;
        InvalidateRect(m_window, nullptr, FALSE);
    }
}

void TileBoard::paint()
{
    PAINTSTRUCT paintInfo;
    HDC screen = BeginPaint(m_window, &paintInfo);
    RECT client;
    GetClientRect(m_window, &client);
    HDC memory = CreateCompatibleDC(screen);
    // Made to match the screen, not the memory context, which starts out with a monochrome bitmap.
    // The minimum of 1 covers a board with no area.
    HBITMAP bitmap = CreateCompatibleBitmap(screen, std::max(1L, client.right), std::max(1L, client.bottom));
    HGDIOBJ oldBitmap = SelectObject(memory, bitmap);
    HGDIOBJ oldFont = SelectObject(memory, m_fonts.text);
    FillRect(memory, &client, GetSysColorBrush(COLOR_BTNFACE));
    SetBkMode(memory, TRANSPARENT);
    // The same width and count as in fitScrollBar, so the scroll range fits what is drawn. Boxes
    // and tiles are paired by index.
    const std::vector<TileBox> boxes = tileBoxes(client.right, m_tiles.size());
    for (std::size_t i = 0; i < m_tiles.size(); ++i)
        if (boxes[i].y + boxes[i].height > m_scroll && boxes[i].y < m_scroll + client.bottom)
            paintTile(memory, m_tiles[i], boxes[i]);
    BitBlt(screen, 0, 0, client.right, client.bottom, memory, 0, 0, SRCCOPY);
    SelectObject(memory, oldFont);
    SelectObject(memory, oldBitmap);
    DeleteObject(bitmap);
    DeleteDC(memory);
    EndPaint(m_window, &paintInfo);
}

} // namespace pindrel::win
