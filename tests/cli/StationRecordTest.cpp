// The station in the tool: each board's result as an exit code, the errors of the station's
// jobs as the exit codes they had, and the screen's lines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "cli/Console.h"
#include "cli/ExitCode.h"
#include "cli/StationScreen.h"
#include "jobs/RecordGate.h"
#include "jobs/SerialStore.h"
#include "jobs/StationJournal.h"
#include "jobs/StationRecorder.h"
#include "jobs/StationSetup.h"

using namespace pindrel;
using namespace pindrel::cli;

namespace {

class NoLog : public jobs::RecordWriter {
  public:
    void write(std::string_view) override {}
};

class NoView : public jobs::StationView {
  public:
    void started(const std::string&) override {}
    void progress(const std::string&, StationPhase, int) override {}
    void finished(const StationResult&, std::string_view) override {}
};

StationResult resultAt(const std::string& port, StationOutcome outcome)
{
    StationResult r;
    r.port = port;
    r.outcome = outcome;
    return r;
}

std::string written(std::FILE* file)
{
    std::fflush(file);
    std::rewind(file);
    std::string text;
    for (int c; (c = std::fgetc(file)) != EOF;)
        text += static_cast<char>(c);
    return text;
}

} // namespace

// The worst result is the one with the highest exit code; a board stopped by a signal has the
// process's own code.
TEST(StationRecorder, TheExitCodeIsTheHighestOfTheResults)
{
    struct Case {
        std::vector<StationOutcome> outcomes;
        int worst;
    };
    using O = StationOutcome;
    for (const Case& c : {Case{{}, 0}, Case{{O::Ok, O::Ok}, 0}, Case{{O::Ok, O::FlashError}, 1},
                          Case{{O::NoBootloader, O::FlashError}, 3}, Case{{O::Removed, O::NoBootloader}, 5},
                          Case{{O::TransferFailed, O::Ok}, 5}, Case{{O::Interrupted, O::Removed}, 143}}) {
        NoLog log;
        NoView view;
        jobs::RecordGate gate;
        jobs::StationRecorder recorder(log, view, nullptr, gate, jobs::StationFacts{},
                                       [](StationOutcome outcome) { return stationExitCode(outcome, 143); });
        for (const O outcome : c.outcomes)
            recorder.result(resultAt("1-1", outcome));
        EXPECT_EQ(recorder.worstCode(), c.worst) << c.outcomes.size();
    }
}

// What stops the station before any board keeps the exit code it had: a file's fault 4, the
// command line's 2.
TEST(StationExitCode, TheJobsErrorsKeepTheirCodes)
{
    using Serial = jobs::SerialStateError::Kind;
    using Setup = jobs::StationSetupError::Kind;
    struct Case {
        std::exception_ptr error;
        ExitCode code;
    };
    for (const Case& c :
         {Case{std::make_exception_ptr(jobs::SerialStateError(Serial::Unusable, "in use")), ExitCode::FileError},
          Case{std::make_exception_ptr(jobs::SerialStateError(Serial::Series, "another step")), ExitCode::Usage},
          Case{std::make_exception_ptr(jobs::SerialStateError(Serial::Exhausted, "no room")), ExitCode::Usage},
          Case{std::make_exception_ptr(jobs::StationSetupError(Setup::File, "a FIFO")), ExitCode::FileError},
          Case{std::make_exception_ptr(jobs::StationSetupError(Setup::Setting, "past memory")), ExitCode::Usage}})
        EXPECT_EQ(exitCodeFor(c.error), c.code) << static_cast<int>(c.code);
}

// Elsewhere than on a terminal, each event is one plain line; on one, the same lines are drawn
// again in place; quiet shows nothing.
TEST(StationScreen, ShowsEachEventAsALineOrRedrawsInPlace)
{
    StationResult result = resultAt("1-1", StationOutcome::Ok);
    result.serial = 7;
    result.seconds = 1.0;
    struct Case {
        StationScreen::Mode mode;
        std::vector<std::string> shown; // in this order
        std::vector<std::string> notShown;
    };
    for (const Case& c :
         {Case{StationScreen::Mode::Lines,
               {"station: fw.hex\n", "1-1: flashing\n", "1-1: ok, serial 7, 1.0 s\n",
                "passed 1, failed 0, yield 100.0%, "},
               {"\033["}},
          Case{StationScreen::Mode::InPlace,
               {"\033[2F", "  1-1        writing       40%   last: -", "\033[3F",
                "  1-1        waiting             last: ok, serial 7, 1.0 s", "passed 1, failed 0, yield 100.0%"},
               {"1-1: flashing"}},
          Case{StationScreen::Mode::Quiet, {}, {"1-1", "passed"}}}) {
        std::FILE* out = std::tmpfile();
        ASSERT_NE(out, nullptr);
        {
            Console console(out, out, false);
            StationScreen screen(console, c.mode, "station: fw.hex");
            screen.started("1-1");
            screen.progress("1-1", StationPhase::Writing, 40);
            screen.finished(result, "ok");
        }
        const std::string text = written(out);
        std::fclose(out);
        std::size_t from = 0;
        for (const std::string& s : c.shown) {
            const auto at = text.find(s, from);
            ASSERT_NE(at, std::string::npos) << static_cast<int>(c.mode) << ": " << s << " in\n" << text;
            from = at + s.size();
        }
        for (const std::string& s : c.notShown)
            EXPECT_EQ(text.find(s), std::string::npos) << static_cast<int>(c.mode) << ": " << s;
    }
}
