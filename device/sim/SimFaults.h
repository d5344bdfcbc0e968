#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace pindrel {

// A fault injected into the simulated USB library. Exchanges are counted across the whole
// library from 1, one per opening of a write pipe (every exchange opens one first); a fault
// aimed at one board counts that board's own exchanges instead, over all its attachments.
struct SimFault {
    enum class Kind {
        Unplug,     // the board that carries exchange N leaves the bus then; the others stay
        ShortRead,  // the reply of exchange N loses its second half
        Timeout,    // the read of exchange N times out
        WriteFail,  // the write of exchange N fails
        Announce,   // the read reply of exchange N announces `value` data bytes
        StuckByte,  // the flash byte at `value` will not program (any exchange)
        BadVersion, // the version reply carries 2 instead of 1 in byte 3 (any exchange)
    };
    SimFault() = default;
    SimFault(Kind faultKind, std::uint32_t faultExchange = 0, std::uint32_t faultValue = 0, std::string faultBoard = {})
        : kind(faultKind), exchange(faultExchange), value(faultValue), board(std::move(faultBoard))
    {
    }

    Kind kind = Kind::Unplug;
    std::uint32_t exchange = 0;
    std::uint32_t value = 0;
    std::string board; // "1-2": this board alone; empty: any board
};

// Every fault the simulator can inject, one row each. The --sim-fault parser, its errors and
// checks, its help, the man page and docs/cli.md's table all read these rows: a new fault is a
// new row and its case in the simulated library.
struct SimFaultRow {
    std::string_view name; // as given to --sim-fault: "unplug"
    // After the "@": "N" counts exchanges from 1, "ADDR" is an address in the simulated chip's
    // program memory; empty: none.
    std::string_view argument;
    SimFault::Kind kind;
    std::string_view effect; // what it does, for the documentation
    std::uint32_t value = 0; // the `value` a fault counted in exchanges carries: long-read's count
};

inline constexpr auto kSimFaults = std::to_array<SimFaultRow>({
    {"unplug", "N", SimFault::Kind::Unplug,
     "the board that carries exchange N leaves the bus: that exchange and all its later ones find no device"},
    {"short-read", "N", SimFault::Kind::ShortRead, "the reply of exchange N loses its second half"},
    {"timeout", "N", SimFault::Kind::Timeout, "the read of exchange N times out"},
    {"write-fail", "N", SimFault::Kind::WriteFail, "the write of exchange N fails"},
    // 61 announced bytes are more than a 65-byte packet can carry.
    {"long-read", "N", SimFault::Kind::Announce, "the read reply of exchange N announces 61 data bytes", 61},
    {"stuck", "ADDR", SimFault::Kind::StuckByte,
     "the flash byte at ADDR (decimal or 0x...; in the simulated chip's program memory) will not program"},
    {"bad-version", "", SimFault::Kind::BadVersion, "the version reply does not identify a bootloader"},
});

// "unplug@N", "bad-version".
std::string simFaultSyntax(const SimFaultRow& row);
// Every row's syntax in table order, joined by ", " and the last by lastJoin.
std::string simFaultSyntaxList(std::string_view lastJoin);

// Reads one --sim-fault value, e.g. "unplug@5" or "stuck@0x7FF", optionally aimed at one
// board: "unplug@40:1-2"; ADDR is decimal or 0x-hexadecimal. Throws std::invalid_argument with
// a one-line reason.
SimFault parseSimFault(std::string_view text);

// Why a parsed fault cannot happen on a simulated chip with this much program memory, as
// "stuck@ADDR: 0x0900 is not in ..."; empty when it can.
std::string simFaultMisfit(const SimFault& fault, std::uint32_t flashSize);

// Whether the name is one the simulated bus gives its boards: "1-" and a port from 1.
bool isSimBoardName(std::string_view name);

} // namespace pindrel
