#pragma once

#include <cstddef>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "cli/ProgressLine.h"

namespace pindrel::cli {

// The tool's two output streams, shared by every device of a run: log lines and command
// output go to standard output, errors and the progress bar to standard error. One lock
// keeps lines from parallel devices whole and the bar off the log's lines.
class Console {
  public:
    // The bar is drawn only when showProgress is set (standard error is a terminal). rows: the
    // height of standard output's terminal, 0 when unknown or not a terminal.
    Console(std::FILE* out, std::FILE* err, bool showProgress, std::size_t width = 80, std::size_t rows = 0);

    void printLine(std::string_view line);
    // "pindrel-cli: error: " + text, on standard error.
    void error(std::string_view text);
    // "pindrel-cli: warning: " + text, on standard error: something left out, the run goes on.
    void warning(std::string_view text);
    // A further line belonging to the last error, indented.
    void errorDetail(std::string_view text);

    // A line of its own on a terminal while nothing else shows progress: a turning mark and
    // the text. Cleared by the next line or clearSpinner.
    void showSpinner(unsigned step, std::string_view text);
    void clearSpinner();

    // Whether standard output (where the log lines go) is a terminal.
    bool outIsTerminal() const;
    // Lines kept at the bottom of standard output, a terminal's: each call draws them again
    // over the ones drawn before. A block taller than blockRows is cut to it: one that scrolled
    // the terminal could not be found again to be drawn over.
    void drawBlock(const std::vector<std::string>& lines);
    // The most lines a block may have: one less than the terminal's rows, as the cursor stays on
    // the row below the block; 0 when there is no bound.
    std::size_t blockRows() const;

    // One slot per device; returns its index.
    std::size_t addProgressSlot(std::string label);
    void updateProgress(std::size_t slot, const ProgressSnapshot& snapshot);

  private:
    void clearBarLocked();
    void drawBarLocked();
    void writeLocked(std::FILE* stream, std::string_view line);

    std::mutex m_mutex;
    std::FILE* m_out;
    std::FILE* m_err;
    bool m_showProgress;
    std::size_t m_width;
    std::size_t m_rows;
    bool m_barDrawn = false;
    std::size_t m_blockLines = 0;
    std::vector<ProgressSnapshot> m_slots;
};

} // namespace pindrel::cli
