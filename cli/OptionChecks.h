#pragma once

#include <CLI/CLI.hpp>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "wire/Targets.h"

namespace pindrel::cli {

// The checks CLI11 runs on option values, each with the reason the tool gives and the
// placeholder its help shows.

// "30", "0.5": a number as the help and the errors write it.
std::string numberText(double value);
// Why a text is not seconds from 0 to max.
std::string secondsReason(const std::string& text, double max);

// Seconds from 0 to max; the reason names the range, as the help text does.
CLI::Validator secondsValidator(double max);
// A whole decimal number from 0 to max.
CLI::Validator countValidator(std::size_t max);
// An index from `list`, BUS:ADDRESS, or the board's port path BUS-PORT[.PORT...] as `list` shows it.
const CLI::Validator& deviceValidator();
const CLI::Validator& simFaultValidator();
const CLI::Validator& simPlanValidator();

// The target chips by the names users know them by, and as "2550|2455".
std::vector<std::string> targetNames();
std::string targetChoice();
// The row of a name the parser has let through; throws UsageError for any other.
const Target& targetNamed(std::string_view option, const std::string& name);

} // namespace pindrel::cli
