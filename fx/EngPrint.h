// Engineering helpers of fx that hold no program state: the number, hex and
// quoted-text readers of the engineering commands, and the displays of
// BPC and DCA replies (0x70, 0x71, print_x71, status packets, hex dump).
//
// Free functions over an FxIo; fx has one thread. Every display reads only
// the bytes it is given and says so when a reply is shorter than its record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "FxIo.h"

namespace fx {

// Each returns 0 on success, -1 on a bad digit, -2 when too long, -3 when
// empty, -4 (text) when the opening quote is missing.
int getDecimalNumber(FxIo& io, const std::string* text, int maxDigits, std::uint32_t& out);
int getHexNumber(FxIo& io, const std::string* text, int maxDigits, std::uint32_t& out);
int getHexArray(FxIo& io, const std::string* text, int maxDigits, std::uint8_t* bytes, int& count);
int getAsciiString(FxIo& io, const std::string* text, int maxChars, std::uint8_t* bytes, int& count);

// Port of a cage for the 0x78 memory commands; -1 for cages without one.
int cage2port(std::uint32_t cage);

// Displays; `r` starts at the reply's src_id byte, `n` bytes of it.
void print_x71(FxIo& io, const std::uint8_t* r, std::size_t n);
void print70cmdResponse(FxIo& io, const std::uint8_t* r, std::size_t n);
void print71cmdResponse(FxIo& io, const std::uint8_t* r, std::size_t n);
void printBits(FxIo& io, std::uint8_t b0, std::uint8_t b1, const char* const names[16]);
void printTessalyI2CRegs(FxIo& io, char kind, const std::uint8_t* d, std::size_t n);
void printSwitchStatus(FxIo& io, const std::uint8_t* d, std::size_t n);
void printTesDebugStatus(FxIo& io, const std::uint8_t* d, std::size_t n);
void printTesDebugStatusVersion2(FxIo& io, const std::uint8_t* d, std::size_t n);
void hexdump(FxIo& io, const std::uint8_t* p, std::size_t n, std::size_t perLine);
// The whole BPC reply display, by the command that was sent.
void process_bpc_response(FxIo& io, int session, std::uint8_t sent, const std::uint8_t* p, std::size_t n);

}  // namespace fx
