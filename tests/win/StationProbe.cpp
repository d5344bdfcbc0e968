// Drives `pindrel.exe --station` from outside under wine:
//   station-probe layout OUT -- EXE ARGS...       at 800 x 600 and at 1280 x 1000: every control
//                                                 inside the client area and its parent, none
//                                                 overlapping another
//   station-probe batch LOG OUT -- EXE ARGS...    waits for "batch done", then checks the counters
//                                                 (passed 2, failed 1), the failure list, the
//                                                 tiles' colours and LOG's three records
// OUT receives pindrel's standard output. Exit 0 when every check holds.
#include <algorithm>

#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>

#include "ProbeSupport.h"
#include "window/StationLayout.h"

namespace {

using namespace std::chrono_literals;
using namespace probe;

constexpr const wchar_t* kStationClass = L"PindrelStation";

bool isGroupFrame(HWND window)
{
    // The button type is a number in the low bits, not a set of flags: BS_AUTOCHECKBOX is 3 and
    // BS_GROUPBOX is 7, so testing for shared bits would take a checkbox for a frame. The masked
    // value must be equal.
    return lstrcmpiW(className(window).c_str(), L"Button") == 0 &&
           (GetWindowLongPtrW(window, GWL_STYLE) & BS_TYPEMASK) == BS_GROUPBOX;
}

bool visible(HWND window)
{
    return (GetWindowLongPtrW(window, GWL_STYLE) & WS_VISIBLE) != 0;
}

RECT screenRect(HWND window)
{
    RECT r;
    GetWindowRect(window, &r);
    return r;
}

RECT clientOnScreen(HWND window)
{
    RECT r;
    GetClientRect(window, &r);
    MapWindowPoints(window, HWND_DESKTOP, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

bool inside(const RECT& inner, const RECT& outer)
{
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom;
}

std::string nameOf(HWND window)
{
    return narrow(className(window)) + " \"" + narrow(text(window)) + "\"";
}

// The visible controls of a parent, without a group's frame, which lies under what it frames.
std::vector<HWND> controlsOf(HWND parent)
{
    std::vector<HWND> list;
    for (HWND child : children(parent))
        if (visible(child) && !isGroupFrame(child))
            list.push_back(child);
    return list;
}

// Each control within its parent's client area and the window's, and apart from its siblings;
// a group's controls the same within the group. The number of controls seen.
std::size_t checkPlaces(HWND window, HWND parent, const std::string& size)
{
    // Both areas are needed once the call goes down into a group: a control may fit its group
    // while the group itself sticks out of the window.
    const RECT client = clientOnScreen(window);
    const RECT area = clientOnScreen(parent);
    const std::vector<HWND> list = controlsOf(parent);
    std::size_t seen = list.size();
    for (std::size_t i = 0; i < list.size(); ++i) {
        const RECT r = screenRect(list[i]);
        if (!inside(r, area) || !inside(r, client))
            check(false, size + ": " + nameOf(list[i]) + " lies outside its parent or the client area");
        for (std::size_t j = i + 1; j < list.size(); ++j) {
            RECT common;
            const RECT other = screenRect(list[j]);
            // IntersectRect yields nothing for rectangles that merely touch, so controls may stand
            // edge to edge. Starting j at i + 1 tests each pair once.
            if (IntersectRect(&common, &r, &other))
                check(false, size + ": " + nameOf(list[i]) + " overlaps " + nameOf(list[j]));
        }
        if (lstrcmpiW(className(list[i]).c_str(), L"PindrelGroup") == 0) {
            // Taken from children() and not controlsOf(), which would leave out the frame being
            // looked for. The list runs from top to bottom, so the frame must be its last entry.
            const std::vector<HWND> inGroup = children(list[i]);
            // Anywhere else in the stacking order, it would hide the controls below it.
            check(!inGroup.empty() && isGroupFrame(inGroup.back()),
                  size + ": " + nameOf(list[i]) + "'s frame lies under its controls");
            seen += checkPlaces(window, list[i], size);
        }
    }
    return seen;
}

// Depth first: a child's whole subtree is searched before its next sibling. The class is compared
// without regard to case, the text must only begin with the prefix, and an empty prefix takes the
// first control of the class. Hidden controls are found too. Gives nullptr when nothing matches.
HWND findControl(HWND parent, const wchar_t* kind, const std::wstring& prefix)
{
    for (HWND child : children(parent)) {
        if (lstrcmpiW(className(child).c_str(), kind) == 0 && text(child).rfind(prefix, 0) == 0)
            return child;
        if (HWND below = findControl(child, kind, prefix))
            return below;
    }
    return nullptr;
}

int layout(const Program& program)
{
    HWND window = findWindow(program, kStationClass, 60s);
    check(window != nullptr, "the station window appeared");
    if (!window)
        return 1;
    // The window may be visible before the program has finished starting; this waits, ten seconds
    // at most, until it is idle and waiting for input.
    WaitForInputIdle(program.process.hProcess, 10000);
    for (const auto& [width, height] : {std::pair{800, 600}, std::pair{1280, 1000}}) {
        // The size includes border and caption, so the client area comes out smaller; that is why
        // the label names both.
        SetWindowPos(window, nullptr, 0, 0, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
        std::this_thread::sleep_for(500ms);
        RECT client;
        GetClientRect(window, &client);
        const std::string size = std::to_string(width) + "x" + std::to_string(height) + " (client " +
                                 std::to_string(client.right) + "x" + std::to_string(client.bottom) + ")";
        const std::size_t seen = checkPlaces(window, window, size);
        // checkPlaces() has already reported each misplaced or overlapping control, so this line
        // tests the count. Without it, a window with no controls at all would have nothing to
        // fail.
        check(seen >= 28, size + ": " + std::to_string(seen) + " controls inside the client area, none overlapping");
        HWND tiles = findControl(window, L"PindrelTiles", L"");
        check(tiles && screenRect(tiles).bottom - screenRect(tiles).top >= pindrel::kTileHeight,
              size + ": the tiles have the height of a row at least");
    }
    for (const wchar_t* caption : {L"Firmware file...", L"Fast", L"Sound", L"Serial numbers at", L"Start"})
        check(findControl(window, L"Button", caption) != nullptr, "a button \"" + narrow(caption) + "\"");
    HWND combo = findControl(window, L"ComboBox", L"");
    check(combo && SendMessageW(combo, CB_GETCOUNT, 0, 0) == 2, "the target combo box holds the two targets");
    // Posted, not sent, so the probe does not wait inside the other program's close handling and
    // the ten-second limit below holds.
    PostMessageW(window, WM_CLOSE, 0, 0);
    check(program.endsWithin(10000), "closes on WM_CLOSE while stopped");
    return g_failures == 0 ? 0 : 1;
}

std::vector<std::string> linesOf(const std::wstring& path)
{
    std::ifstream in{std::filesystem::path(path)};
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

int batch(const Program& program, const std::wstring& logPath)
{
    HWND window = findWindow(program, kStationClass, 60s);
    check(window != nullptr, "the station window appeared");
    if (!window)
        return 1;
    HWND status = nullptr;
    const auto until = std::chrono::steady_clock::now() + 300s;
    // The status control is found by the start of its text, so the loop ends as soon as the batch
    // is done, whatever the number of boards; the check after it then compares the whole text.
    while (program.running() && std::chrono::steady_clock::now() < until &&
           !(status = findControl(window, L"Static", L"batch done")))
        std::this_thread::sleep_for(100ms);
    check(status && text(status) == L"batch done: 3 boards",
          "the status says \"" + (status ? narrow(text(status)) : "?") + "\" (batch done: 3 boards)");
    // The last tile's colour may still be on its way to the screen.
    std::this_thread::sleep_for(500ms);
    // findControl() matches by prefix, so "passed 2" would also find "passed 20"; comparing the
    // whole text rules that out.
    for (const wchar_t* counter : {L"passed 2", L"failed 1", L"3 of 3"}) {
        HWND shown = findControl(window, L"Static", counter);
        check(shown && text(shown) == counter, "a counter reads \"" + narrow(counter) + "\"");
    }
    HWND button = findControl(window, L"Button", L"Start");
    check(button && IsWindowEnabled(button), "the button reads Start again, enabled");
    HWND file = findControl(window, L"Button", L"Firmware file...");
    check(file && IsWindowEnabled(file), "the settings can be changed again");
    HWND list = findControl(window, WC_LISTVIEWW, L"");
    const LRESULT rows = list ? SendMessageW(list, LVM_GETITEMCOUNT, 0, 0) : -1;
    check(rows == 1, "the last failures list " + std::to_string(rows) + " row (1)");

    // Two green tiles and one red, in whichever order the three boards were taken.
    HWND tiles = findControl(window, L"PindrelTiles", L"");
    if (tiles) {
        const Picture picture = grab(tiles);
        std::size_t passed = 0, failed = 0;
        // The boxes are worked out for the grabbed width and three boards, so the points tested
        // follow the layout code and not fixed numbers.
        for (const pindrel::TileBox& box : pindrel::tileBoxes(picture.width, 3)) {
            // Left of the text, halfway down: the tile's own colour.
            const std::uint32_t at = picture.at(box.x + 4, box.y + box.height / 2);
            passed += at == pindrel::tileColors(pindrel::TileLook::Passed).background ? 1u : 0u;
            failed += at == pindrel::tileColors(pindrel::TileLook::Failed).background ? 1u : 0u;
        }
        check(passed == 2 && failed == 1, "the tiles show " + std::to_string(passed) + " passed and " +
                                              std::to_string(failed) + " failed (2 and 1)");
    }

    const std::vector<std::string> records = linesOf(logPath);
    check(records.size() == 3, "the log holds " + std::to_string(records.size()) + " records (3)");
    for (const auto& [port, passed] : {std::pair{"1-1", true}, std::pair{"1-2", false}, std::pair{"1-3", true}}) {
        // The closing quote belongs to the search text: without it "1-1" would also match "1-10".
        const std::string portField = std::string("\"port\":\"") + port + "\"";
        const auto record = std::find_if(records.begin(), records.end(),
                                         [&](const std::string& r) { return r.find(portField) != std::string::npos; });
        // A missing record fails whichever result is expected. For 1-2 the record must exist and
        // lack "result":"ok"; for the other two it must have it.
        const bool ok = record != records.end() && (record->find("\"result\":\"ok\"") != std::string::npos) == passed;
        check(ok, std::string("the record of ") + port + (passed ? " passed" : " failed"));
    }
    PostMessageW(window, WM_CLOSE, 0, 0);
    check(program.endsWithin(10000), "closes on WM_CLOSE once the batch is done");
    // Starts at 1 so that a failed query does not read as success. A program still running gives
    // STILL_ACTIVE, 259, which fails as well.
    DWORD code = 1;
    GetExitCodeProcess(program.process.hProcess, &code);
    check(code == 0, "exit code " + std::to_string(code) + " (0)");
    std::printf("--- stdout\n%s", program.output().c_str());
    return g_failures == 0 ? 0 : 1;
}

} // namespace

int main()
{
    int argc = 0;
    // Parsed from the wide command line so that paths outside the ANSI code page survive. The
    // strings are copied into args before the block is freed, and the program's own name is
    // dropped.
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::vector<std::wstring> args(argv + 1, argv + argc);
    LocalFree(argv);
    const auto dashes = std::find(args.begin(), args.end(), L"--");
    if (args.size() < 3 || dashes == args.end() || dashes + 1 == args.end()) {
        std::fprintf(stderr, "usage: station-probe layout OUT -- EXE ARGS...\n"
                             "       station-probe batch LOG OUT -- EXE ARGS...\n");
        return 2;
    }
    const std::vector<std::wstring> command(dashes + 1, args.end());
    const std::wstring mode = args[0];
    // OUT is the argument just before "--" in both modes: index 1 for layout, index 2 for batch.
    std::optional<Program> program = start(*(dashes - 1), command);
    if (!program)
        return 1;
    // Stays 2, as for a usage error, when the mode is unknown or batch does not have exactly LOG
    // and OUT before the dashes.
    int rc = 2;
    if (mode == L"layout")
        rc = layout(*program);
    else if (mode == L"batch" && dashes - args.begin() == 3)
        rc = batch(*program, args[1]);
    // layout() and batch() can return with the program still running, for instance when no window
    // appeared; it must not outlive the probe.
    program->end();
    return rc;
}
