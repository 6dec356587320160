// System events and serviceable error entries.
//
// An entry is written by constructing an object of one of the three classes;
// the constructor appends one line to "/var/qel/log/eventlog.txt" (under
// QEL_ROOT) and the object itself holds nothing. Lines look like
//
//   2026-12-21 15:40:07 SystemEvent 4021 orv.comm "orvd -t "
//   2026-12-21 15:40:09 SwtHWErr 2 1234 flags=0x100 erc=0x0000000000001234 "Link down" data=0a0b
//   2026-12-21 15:40:11 SwtHWErr 96 1547 flags=0x100 erc=0x0000000000001234 "Switch Err" data=7265 sections=2 0x11:3030 0x12:
//
// time, class, numbers, name or text, then the data fields (texts quoted,
// 32-bit integers in decimal, anything else in hex). Each line goes out with
// one write on a file opened for appending, so entries made by several
// threads or processes at once never interleave within a line.
//
// A constructor throws an int (the system error code) when the entry cannot
// be written (also when the name holds no regular file: qel::kNotRegular,
// or ELOOP for a link, which is never followed), or EINVAL for arguments
// that cannot make an entry (a negative count, a missing block of non-zero
// length); callers catch it, say so in their log, and go on.
//
// SystemEvent fields: a count n and then n fields of three arguments each:
// kind (int: 1 a text, 3 a 32-bit integer, others raw bytes), size in bytes,
// and a pointer to the value.
//
// Hardware error entries with sections: the primary block and its length,
// a count n, then per section its length (unsigned 32 bits), its section
// number (int, 0 or more) and its characters. The line holds the block as
// "data=" and the hex of exactly its length (present and empty for length
// 0), " sections=n", then per section " 0xNN:" (the number in hex, at least
// two digits) and the hex of exactly its length, so every byte can be read
// back. The short form writes " data=" only for a non-empty block.
//
// The microcode entry's sections put the size first: size in bytes, section
// code (4 a text, others raw bytes), pointer.
#pragma once

#include <string>

class SNSystemEventLog {
 public:
  SNSystemEventLog(unsigned short event, const char* name);
  SNSystemEventLog(unsigned short event, const char* name, int count, ...);
};

class SNSwtHWErrLog {
 public:
  SNSwtHWErrLog(unsigned char logType, unsigned short eventId, unsigned int flags,
                unsigned long long erc, const char* text, const unsigned char* data,
                unsigned int dataLen);
  SNSwtHWErrLog(unsigned char logType, unsigned short eventId, unsigned int flags,
                unsigned long long erc, const char* text, const unsigned char* data,
                unsigned int dataLen, int sections, ...);
};

class SNMicrocodeLog {
 public:
  SNMicrocodeLog(unsigned char logType, unsigned short eventId, unsigned int flags,
                 unsigned long long erc, const char* text, const unsigned char* data,
                 unsigned int dataLen);
  SNMicrocodeLog(unsigned char logType, unsigned short eventId, unsigned int flags,
                 unsigned long long erc, const char* text, const unsigned char* data,
                 unsigned int dataLen, int count, ...);
};

namespace qel {
// Path of the event log file (already rooted).
std::string eventLogPath();
}  // namespace qel
