/*
 * Fills, copies, compares and reads the fixed-width text fields inside the VPD records. The
 * setters that take text end in copyText, which cuts the text to the field and zeroes the
 * remainder, so a shorter value leaves no trace of a longer one. Copying an mtms or fru_stanza
 * takes the same path field by field, and copying a whole record goes through those copies for its
 * parts. Members held in arrays are reached through an index check.
 */
#include "vpdRecords.h"

#include <cstring>
#include <ctime>

namespace {

// Copies at most `max` characters of `text` (fewer when `len` is smaller or
// a zero byte comes first) and zero-fills the rest of the field.
template <std::size_t N>
void copyText(char (&field)[N], const char* text, int len, std::size_t max) {
  // A null text or a len of 0 or less leaves n at 0, and the final memset then clears the whole
  // field.
  std::size_t n = 0;
  if (text != nullptr && len > 0) {
    // len is known to be positive here, so the cast can't turn a negative into a huge count. For
    // the 9-byte tm with len 20, max is 8 and so is limit.
    std::size_t limit = static_cast<std::size_t>(len) < max ? static_cast<std::size_t>(len) : max;
    while (n < limit && text[n] != '\0') ++n;
    // The text may lie inside the field itself, hence memmove. The tail is cleared only
    // afterwards, or such a source could be wiped before it was copied.
    std::memmove(field, text, n);
  }
  std::memset(field + n, 0, N - n);
}

// A text field: at most N - 1 characters, the last byte always zero.
template <std::size_t N>
void setText(char (&field)[N], const char* text, int len) {
  copyText(field, text, len, N - 1);
}

// The text of a field: at most N - 1 characters, up to the first zero byte.
template <std::size_t N>
std::string getText(const char (&field)[N]) {
  return std::string(field, ::strnlen(field, N - 1));
}

// The unary plus turns the arrays into pointers, so the test is for the same object, and
// self-assignment leaves the bytes alone. Otherwise bytes behind the first zero of the source are
// not carried over: a copy can differ from its source in raw bytes and still hold the same text.
template <std::size_t N>
void assignText(char (&field)[N], const char (&source)[N]) {
  if (+field != +source) setText(field, source, static_cast<int>(N - 1));
}

// The first 28 characters of the local time as "%a %b %d %T %Z %Y".
void stampNow(char (&field)[kTimestampWidth]) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  // Zeroed first, so that a failing localtime_r gives an all-zero timestamp.
  char text[64] = {};
  if (::localtime_r(&now, &local) != nullptr) {
    std::strftime(text, sizeof text, "%a %b %d %T %Z %Y", &local);
  }
  std::memset(field, 0, sizeof field);
  // With three-letter day, month and zone names the text has 3+1+3+1+2+1+8+1+3+1+4 = 28 characters
  // and fills the field without a zero byte. A four-letter zone makes 29, and the last digit of
  // the year is cut.
  std::memcpy(field, text, ::strnlen(text, sizeof field));
}

// The timestamp has no reserved last byte: up to 28 characters.
void setStamp(char (&field)[kTimestampWidth], const char* text, int len) {
  copyText(field, text, len, kTimestampWidth);
}

std::string getStamp(const char (&field)[kTimestampWidth]) {
  // The length is passed explicitly, since a full field has no zero byte to stop at.
  return std::string(field, ::strnlen(field, kTimestampWidth));
}

inline bool validIndex(int i, int count) { return i >= 0 && i < count; }

}  // namespace

// ---- mtms ----

mtms::mtms(const char* tm_text, const char* se_text) {
  // sizeof passes 9 here, but setText still stops at 8 characters or the first zero byte; a null
  // argument leaves the field empty.
  setText(tm, tm_text, sizeof tm);
  setText(se, se_text, sizeof se);
}

mtms::mtms(const mtms& other) { *this = other; }

mtms& mtms::operator=(const mtms& other) {
  assignText(tm, other.tm);
  assignText(se, other.se);
  return *this;
}

// strncmp stops at a zero byte common to both sides, so leftovers behind the text do not make two
// values differ.
bool mtms::operator==(const mtms& other) const {
  return std::strncmp(tm, other.tm, sizeof tm - 1) == 0 && std::strncmp(se, other.se, sizeof se - 1) == 0;
}

void mtms::setTM(const char* text, int len) { setText(tm, text, len); }
void mtms::setSE(const char* text, int len) { setText(se, text, len); }
std::string mtms::getTM() const { return getText(tm); }
std::string mtms::getSE() const { return getText(se); }

// ---- fru_stanza ----

fru_stanza::fru_stanza(const char* ds_text, const char* pn_text, const char* ec_text, const char* fn_text,
                       const char* sn_text, const char* cc_text, const char* yl_text) {
  setText(ds, ds_text, sizeof ds);
  setText(pn, pn_text, sizeof pn);
  setText(ec, ec_text, sizeof ec);
  setText(fn, fn_text, sizeof fn);
  setText(sn, sn_text, sizeof sn);
  setText(cc, cc_text, sizeof cc);
  setText(yl, yl_text, sizeof yl);
}

fru_stanza::fru_stanza(const fru_stanza& other) { *this = other; }

fru_stanza& fru_stanza::operator=(const fru_stanza& other) {
  assignText(ds, other.ds);
  assignText(pn, other.pn);
  assignText(ec, other.ec);
  assignText(fn, other.fn);
  assignText(sn, other.sn);
  assignText(cc, other.cc);
  assignText(yl, other.yl);
  return *this;
}

// len lets a caller pass text that has no terminating zero; a len of 0 clears the field.
void fru_stanza::setDS(const char* text, int len) { setText(ds, text, len); }
void fru_stanza::setPN(const char* text, int len) { setText(pn, text, len); }
void fru_stanza::setEC(const char* text, int len) { setText(ec, text, len); }
void fru_stanza::setFN(const char* text, int len) { setText(fn, text, len); }
void fru_stanza::setSN(const char* text, int len) { setText(sn, text, len); }
void fru_stanza::setCC(const char* text, int len) { setText(cc, text, len); }
void fru_stanza::setYL(const char* text, int len) { setText(yl, text, len); }
std::string fru_stanza::getDS() const { return getText(ds); }
std::string fru_stanza::getPN() const { return getText(pn); }
std::string fru_stanza::getEC() const { return getText(ec); }
std::string fru_stanza::getFN() const { return getText(fn); }
std::string fru_stanza::getSN() const { return getText(sn); }
std::string fru_stanza::getCC() const { return getText(cc); }
std::string fru_stanza::getYL() const { return getText(yl); }

// ---- timestamps ----

void smaVPD::setTimestamp() { stampNow(timestamp); }
void smaVPD::setTimestamp(const char* text, int len) { setStamp(timestamp, text, len); }
std::string smaVPD::getTimestamp() const { return getStamp(timestamp); }
void bpaVPD::setTimestamp() { stampNow(timestamp); }
void bpaVPD::setTimestamp(const char* text, int len) { setStamp(timestamp, text, len); }
std::string bpaVPD::getTimestamp() const { return getStamp(timestamp); }
void chassisVPD::setTimestamp() { stampNow(timestamp); }
void chassisVPD::setTimestamp(const char* text, int len) { setStamp(timestamp, text, len); }
std::string chassisVPD::getTimestamp() const { return getStamp(timestamp); }

// ---- bpaVPD ----

void bpaVPD::setBpr1(const fru_stanza& f, int i) { if (validIndex(i, 3)) bpr1_fru[i] = f; }
void bpaVPD::setBpd1(const fru_stanza& f, int i) { if (validIndex(i, 3)) bpd1_fru[i] = f; }
void bpaVPD::setBpr2(const fru_stanza& f, int i) { if (validIndex(i, 3)) bpr2_fru[i] = f; }
void bpaVPD::setBpd2(const fru_stanza& f, int i) { if (validIndex(i, 3)) bpd2_fru[i] = f; }
// A bad index gives the same empty stanza as a position never filled, so the caller can't tell the
// two apart.
fru_stanza bpaVPD::getBpr1(int i) const { return validIndex(i, 3) ? bpr1_fru[i] : fru_stanza(); }
fru_stanza bpaVPD::getBpd1(int i) const { return validIndex(i, 3) ? bpd1_fru[i] : fru_stanza(); }
fru_stanza bpaVPD::getBpr2(int i) const { return validIndex(i, 3) ? bpr2_fru[i] : fru_stanza(); }
fru_stanza bpaVPD::getBpd2(int i) const { return validIndex(i, 3) ? bpd2_fru[i] : fru_stanza(); }

// ---- chassisVPD ----

void chassisVPD::setRiser(const fru_stanza& f, int slot) {
  // Only the FRU of the slot changes. Neighbours and ports have setters of their own, so filling a
  // slot completely takes five calls.
  if (validIndex(slot, kRiserSlots)) riser[slot].riser_fru = f;
}
fru_stanza chassisVPD::getRiser(int slot) const {
  return validIndex(slot, kRiserSlots) ? riser[slot].riser_fru : fru_stanza();
}
riser_vpd_t chassisVPD::getRiserStruct(int slot) const {
  return validIndex(slot, kRiserSlots) ? riser[slot] : riser_vpd_t();
}
void chassisVPD::setNeighbor1(loc_id_t loc, int slot) {
  if (validIndex(slot, kRiserSlots)) riser[slot].nbr1 = loc;
}
void chassisVPD::setNeighbor2(loc_id_t loc, int slot) {
  if (validIndex(slot, kRiserSlots)) riser[slot].nbr2 = loc;
}
void chassisVPD::setPort1(int port, int slot) {
  if (validIndex(slot, kRiserSlots)) riser[slot].port1 = port;
}
void chassisVPD::setPort2(int port, int slot) {
  if (validIndex(slot, kRiserSlots)) riser[slot].port2 = port;
}
