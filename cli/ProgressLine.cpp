/*
 * Lays out the progress display as one line of text from the gauges' snapshots. formatProgressLine
 * picks between the full layout and the compact entries, and cuts the result to the width in
 * either case. Nothing is kept between calls, so a line depends only on its arguments.
 */
#include "cli/ProgressLine.h"

#include <algorithm>
#include <cstdio>

namespace pindrel::cli {

namespace {

constexpr std::size_t kMinBarWidth = 10;
constexpr std::size_t kMaxBarWidth = 40;

std::string formatted(const char* format, auto... values)
{
    char text[128];
    // snprintf cuts the text at 127 characters, so an overlong label shortens its entry and cannot
    // overrun the buffer.
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

std::string rateText(double bytesPerSecond)
{
    if (bytesPerSecond <= 0)
        return "    -- kB/s"; // as wide as a rate
    return formatted("%6.1f kB/s", bytesPerSecond / 1000.0);
}

std::string fullLine(const ProgressSnapshot& s, std::size_t width)
{
    const int percent = std::clamp(s.percent, 0, 100);
    std::string line =
        formatted("%-18s %3d%%  0x%04X  ", phaseName(s.phase), percent, static_cast<unsigned>(s.address)) +
        rateText(s.bytesPerSecond);
    // The bar takes what is left of the terminal line, within sensible bounds.
    constexpr std::size_t kBarFrame = 4; // "  [" and "]"
    if (line.size() + kBarFrame + kMinBarWidth <= width) {
        // With a four-digit address and a rate of usual size the text takes 44 columns. A width of
        // 80 then leaves 80 - 44 - 4 = 32 for the bar, and 50 percent fills 16 of them. The
        // division rounds down, so the last cell is filled only at 100 percent.
        const std::size_t barWidth = std::min(kMaxBarWidth, width - line.size() - kBarFrame);
        const auto filled = barWidth * static_cast<std::size_t>(percent) / 100;
        line += "  [" + std::string(filled, '#') + std::string(barWidth - filled, '.') + "]";
    }
    return line;
}

} // namespace

const char* phaseName(GaugePhase phase)
{
    switch (phase) {
    case GaugePhase::Writing:
        return "writing";
    case GaugePhase::ReadingBack:
        return "reading back";
    case GaugePhase::Mismatch:
        break;
    }
    return "reading, mismatch";
}

std::string formatProgressLine(std::span<const ProgressSnapshot> slots, std::size_t width)
{
    std::string line;
    const auto visible = std::count_if(slots.begin(), slots.end(), [](const auto& s) { return s.visible; });
    // The number of slots decides, not just the visible ones: with two devices and one gauge
    // showing, the entry stays compact and keeps its label.
    if (slots.size() == 1 && visible == 1) {
        line = fullLine(slots.front(), width);
    } else {
        for (const ProgressSnapshot& s : slots) {
            if (!s.visible)
                continue;
            if (!line.empty())
                line += "  ";
            line += formatted("[%s] %s %d%%", s.label.c_str(), phaseName(s.phase), std::clamp(s.percent, 0, 100));
        }
    }
    if (line.size() > width)
        line.resize(width);
    return line;
}

} // namespace pindrel::cli
