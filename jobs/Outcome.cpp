/*
 * Maps upload results, station outcomes and errors onto Outcome, and an Outcome onto its words.
 * The outcomeOf overloads bring a result in; outcomeName and outcomeText then read one table row
 * through wordsOf, so a record and a result line come from the same entry. Nothing here keeps
 * state.
 */
#include "jobs/Outcome.h"

#include <algorithm>

#include "protocol/Upload.h"
#include "report/Error.h"

namespace pindrel {

namespace {

// The search result is dereferenced unchecked, so each Outcome must have its row in kOutcomes.
const OutcomeWords& wordsOf(Outcome outcome)
{
    return *std::find_if(kOutcomes.begin(), kOutcomes.end(), [outcome](const auto& w) { return w.outcome == outcome; });
}

} // namespace

std::string_view outcomeName(Outcome outcome)
{
    return wordsOf(outcome).name;
}

std::string_view outcomeText(Outcome outcome)
{
    return wordsOf(outcome).text;
}

Outcome outcomeOf(const UploadResult& result)
{
    switch (result.status) {
    case UploadResult::Status::Ok:
        return Outcome::Ok;
    case UploadResult::Status::FlashError:
        return Outcome::FlashError;
    case UploadResult::Status::TooLarge:
        return Outcome::TooLarge;
    case UploadResult::Status::NoProgramData:
        return Outcome::NoProgramData;
    case UploadResult::Status::NotLoaded:
        return Outcome::NotLoaded;
    case UploadResult::Status::TransferFailed:
        // Leaves the switch for the return below, which also covers a value outside the enum.
        break;
    }
    return Outcome::TransferFailed;
}

Outcome outcomeOf(StationOutcome outcome)
{
    switch (outcome) {
    case StationOutcome::Ok:
        return Outcome::Ok;
    case StationOutcome::FlashError:
        return Outcome::FlashError;
    case StationOutcome::TransferFailed:
        return Outcome::TransferFailed;
    case StationOutcome::Removed:
        return Outcome::Removed;
    case StationOutcome::NoBootloader:
        return Outcome::NoBootloader;
    case StationOutcome::Interrupted:
        break;
    }
    return Outcome::Interrupted;
}

// The pointer must not be null: rethrow_exception requires an exception to throw.
Outcome outcomeOf(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const HexFileError&) {
        return Outcome::FileError;
    } catch (const FileAccessError&) {
        return Outcome::FileError;
    } catch (...) {
        // TransferError, and anything unforeseen on the way to the board.
        return Outcome::TransferFailed;
    }
}

// FileError gives false, though it concerns a file: outcomeOf also uses it for one that could not
// be written.
bool refusesFile(Outcome outcome)
{
    return outcome == Outcome::TooLarge || outcome == Outcome::NoProgramData || outcome == Outcome::NotLoaded;
}

} // namespace pindrel
