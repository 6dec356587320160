// The test scripts' adapter table helpers: clearing a CEC's MP flags and
// adapter init table, writing them from the CEC's test file, and decoding
// adapter init table entries that a script read back into the init log.
//
// They run on the script interpreter's thread and need no init object:
// the writers build their requests in a packet library of their own on
// INIT_MSGQ (replies reach the init task; the init task's pending list is
// never touched off its thread); the decoders write the init log. None
// waits for a reply. The init task's own table-read replies use the
// decoder of table 4 as well.
#pragma once

#include <cstdint>
#include <vector>

#include "MSS_list.h"

class ReadTableEntries_MSG;
class Transport;

namespace adaptertables {

// One line of a CEC's test file "orvtest.TODinfo.f%d-%d".
struct sma_info {
  std::uint32_t sma_chip = 0;
  std::uint16_t physid = 0;
  std::uint16_t partnerid = 0;
  std::uint32_t primary_sma = 0;
  std::uint32_t is_present = 0;
};

// Clears the CEC's MP flags (table 3) and adapter init table (table 4)
// inside a download window, over `link`; 0.
int ZeroLIDs(Transport& link, unsigned int frame, unsigned int cage);
// Writes table 4 (130 default records) and the MP flags from the test
// file, over `link`; 0, 1 test file missing or bad, -1 no table storage.
int WriteAdapterInitTables(Transport& link, unsigned int frame, unsigned int cage, tod_type tod, unsigned char id);
// Appends the file's lines to `list`, the primary one last (an all-zero
// one when none is); 0, 1 not opened, 2 bad line.
int readSMAinfo_from_file(unsigned int frame, unsigned int cage, std::vector<sma_info>& list);
// Init-log decoders of a good table read; each converts the records it
// prints in place (a reply must not be decoded twice).
void PrintOscEntries(ReadTableEntries_MSG* m);
void PrintTable(ReadTableEntries_MSG* m, unsigned int entry);  // table 4 only

}  // namespace adaptertables
