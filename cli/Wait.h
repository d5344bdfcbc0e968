#pragma once

namespace pindrel::cli {

class Session;

// With --wait: polls until a selected device's bootloader answers, quietly, with one
// "waiting for the bootloader" line and a spinner on a terminal. Throws CliError (exit 3) when
// the time runs out, and InterruptedError on a signal. Without --wait it returns at once.
void waitIfAsked(Session& session);

} // namespace pindrel::cli
