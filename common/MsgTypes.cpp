/*
 * Turns numeric codes into fixed English text for log lines and messages. Three of the error
 * families keep a table of code and text pairs that lookup searches, each with its own fallback,
 * so an unknown code still yields a sentence. DCA has only good and bad, and needs no table. The
 * functions that return a string do the work, and the ones with an output parameter wrap them.
 */
#include "MsgTypes.h"

// The position is the queue id, so the order must follow the ids. Slot 9 serves every id that is
// not a queue. The leading space lets the text follow other words directly.
const char* const QID_STRINGS[10] = {
    " for OUTPUT_MSGQ", " for INIT_MSGQ", " for RECOV_MSGQ", " for ROUTE_MSGQ",
    " for DIAGS_MSGQ",  " for EXT_MSGQ",  " for SYS_MSGQ",   " for INPUT_MSGQ",
    " for COMM_MSGQ",   " for ILLEGAL MSGQ",
};

// The parameter is unsigned, so a negative id becomes a huge number and also lands on slot 9.
const char* msgQidName(unsigned int qid) { return QID_STRINGS[qid <= 9 ? qid : 9]; }

namespace {

struct CodeText {
  int code;
  const char* text;
};

// The first matching row wins, so a duplicate code further down would never be seen. The result
// points at the table's own literal or at `otherwise`; nothing is allocated.
const char* lookup(const CodeText* table, std::size_t n, int code, const char* otherwise) {
  for (std::size_t i = 0; i < n; ++i)
    if (table[i].code == code) return table[i].text;
  return otherwise;
}

const CodeText kMsgTexts[] = {
    {0, "MSG Good"},
    {1, "MSG Hardware Server Error"},
    {2, "MSG Timed out Error"},
    {3, "MSG Not SNM Error"},
    {4, "MSG serial port down Error"},
    {5, "MSG has unknown remote Error"},
    {6, "MSG has a BPA Error"},
    {7, "MSG has a CSP Error"},
    {8, "MSG has a DCA Error"},
    {9, "MSG has a Commun Construction or Decoding Error"},
    {10, "MSG has a Pktlib parameters Error"},
};

// The codes are sparse, which is why the tables are searched and not indexed: 0x23 has a row, 0x24
// gets the fallback.
const CodeText kBpaTexts[] = {
    {0x00, "Successful BPA reply"},
    {0x21, "BPA Error - Cage Not Present"},
    {0x22, "BPA Error - FRU Not Present"},
    {0x23, "BPA Error - Invalid Power Boundry in command"},
    {0x32, "BPA Error - Requested FRUId doesn't respond"},
    {0x34, "BPA Error - Internal Power/Thermal System Fault"},
    {0x43, "BPA Error - FRUID can't do this operation"},
    {0x45, "BPA Error - DCA has run out of app table slots"},
    {0x46, "BPA Error - FRU doesn't have downloadable code"},
    {0x47, "BPA Error - FRU doesn't have downloadable table"},
    {0x48, "BPA Error - BPC has no translation data"},
    {0x49, "BPA Error - Boot sector FRU Type Not Known"},
    {0x4A, "BPA Error - Error in Command sent"},
    {0x4B, "BPA Error - BPA cage/drawer not in correct state for command"},
    {0x52, "BPA Error - BPA in Mic LIC mode, rety command"},
    {0x55, "BPA Error - BPA is rebooting, rety command"},
    {0x58, "BPA Error - BPA buffer full, rety command"},
    {0x73, "BPA Error - Requested Log Not Available"},
    {0x81, "BPA Error - Data Request out of VPD range"},
    {0x85, "BPA Error - VPD Data has bad checksum"},
    {0x86, "BPA Error - SEEPROM fails checksum test after write"},
    {0x87, "BPA Error - Could not determine chassis VPD"},
    {0x90, "BPA Error - BPC not handling other commands yet"},
    {0x92, "BPA Error - BPC not complete initializing"},
    {0x94, "BPA Error - ADPuP Communcation Problem"},
    {0x95, "BPA Error - BPC LIC detected Error (Comm or DC Volts)"},
    {0x9C, "BPA Error - Command rejected, thermal sensors are being calibrated"},
};

// Decimal and hex codes are mixed, and 5, 10 and 11 have no row. Codes compare as int, so a byte
// must arrive unsigned: 0xFF matches as 255 but not as -1.
const CodeText kCspTexts[] = {
    {0, "Successful CSP command successful"},
    {1, "INVALID COMMAND - Opcode not suppported"},
    {2, "NO SUCH OBJECT - Object of command unknown"},
    {3, "INVALID DATA IN COMMAND"},
    {4, "INVALID COMMAND SEQUENCE - CEC state prevents command from being performed at this time"},
    {6, "COMMAND FAILED"},
    {7, "COMMAND TIMED OUT"},
    {8, "ASYNC STATUS-  successful"},
    {9, "TERMINAL BUFFER FULL"},
    {12, "FUNCTION DISABLED - command valid but function disabled"},
    {13, "FUNCTION BUSY - command valid, but can't be performed CSP busy doing a similar function"},
    {14, "FILE I/O Alignment Exception"},
    {15, "FILE ALREADY OPEN FOR WRITE"},
    {16, "TERMINAL UPSTREAM STATUS"},
    {17, "OUTSIDE SMA UPDATE WINDOW"},
    {18, "ALREADY IN SMA UPDATE WINDOW"},
    {0x69, "RESERVED For LCE Event Handling"},
    {0xBF, "RESERVED for LCE Provider usage"},
    {0xCF, "RESERVED for LCE Provider usage"},
    {0xEC, "422 port ECHO Error"},
    {0xFF, "COMMAND BUSY - CSP Locked by another ZOV"},
};

// The length is deduced from the array's type, so a row can be added without changing a count, and
// passing a plain pointer does not compile.
template <std::size_t N>
constexpr std::size_t countOf(const CodeText (&)[N]) {
  return N;
}

}  // namespace

std::string msgErrText(int code) {
  return lookup(kMsgTexts, countOf(kMsgTexts), code, "MSG with unknown Error!!!");
}
std::string bpaErrText(int code) {
  return lookup(kBpaTexts, countOf(kBpaTexts), code,
                "ERROR BPA PACKET!!! Unknown error return code.");
}
std::string dcaErrText(int code) {
  return code == 0 ? "Good DCA packet" : "ERROR DCA PACKET!!! Unknown error return code.";
}
std::string cspErrText(int code) {
  return lookup(kCspTexts, countOf(kCspTexts), code,
                "ERROR CSP PACKET!!! Unknown error return code.");
}

// These replace whatever `text` held: code 2 leaves just "MSG Timed out Error".
void MSG_Err_String(int code, std::string& text) { text = msgErrText(code); }
void BPA_Err_String(int code, std::string& text) { text = bpaErrText(code); }
void DCA_Err_String(int code, std::string& text) { text = dcaErrText(code); }
void CSP_Err_String(int code, std::string& text) { text = cspErrText(code); }
