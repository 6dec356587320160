// The adapter error record: a checker over every row of the adapter error
// table, the register of an error, the decoding of alerts (on a console
// that sends nothing) and the captured registers of an error file.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "AdapterError.h"
#include "CSP_ASYNC_MSG.h"
#include "CSP_MSG.h"
#include "MsgTypes.h"
#include "ORV_Glob.h"
#include "Orv_MSG.h"
#include "RecovFixture.h"

namespace {

using recovtest::RecovFixture;

// The class lists and call-out exceptions of every macro group, as the
// group lists state them ("ATTN/POLICY: bits; ..." and "bit: FRU/MRU; ...").
struct GroupList {
  // Selects the table rows this list speaks for, by comparing it with the errMacro of each row.
  std::uint8_t macro;
  // Each part reads "attention/policy: bits", where the bits are single numbers or ranges such as
  // 8-15. A bit in no part is expected to be a reserved, masked and ignored row. A class may
  // appear in more than one part, since the parser files the result by bit.
  const char* classes;
  // Names just the bits whose call-outs differ from classDefault. The two numbers are the numeric
  // values of fruType and mruType, cast straight to the enums, so renumbering either enum breaks
  // these entries. An empty string means that every classed bit takes its default.
  const char* callouts;
};
// Holds no entry for macro 0xFF: its three rows use bits above 63, which the list check skips, so
// they are spelled out in TellingRows instead.
const GroupList kGroups[] = {
    {0x10, "RECOVERABLE/NOISE: 0; CHECKSTOP/HARDWARE: 1-6, 8-15, 17-19, 21-22, 26, 30-31, 33, 35-38, 41, 43, 48-52, 59-61, 63; MASK/HARDWARE: 7; CHECKSTOP/SOFTWARE: 16, 27; RECOVERABLE/SOFTWARE: 20, 23-24, 58; MASK/NOISE: 32, 34; MASK/LOG_ONCE: 42; MASK/IGNORE: 44-47", "0: 5/5; 3: 6/6; 4: 5/5; 10: 5/5; 11: 5/5; 12: 5/5; 13: 5/5; 14: 5/5; 15: 5/5; 17: 5/5; 18: 5/5; 19: 5/29; 20: 23/26; 23: 25/27; 27: 22/24; 33: 3/3; 35: 3/3; 36: 5/5; 37: 5/5; 38: 5/5; 41: 5/5; 48: 5/5; 49: 5/5; 58: 23/26"},
    {0x20, "RECOVERABLE/SOFTWARE: 0-1, 52; CHECKSTOP/HARDWARE: 2-7, 63; MP_FATAL/HARDWARE: 12, 19-20, 22-30, 33-39, 41-46, 49-51, 60-62; MASK/HARDWARE: 13, 15, 17-18, 56, 59; MASK/IGNORE: 14; MASK/SOFTWARE: 16; RECOVERABLE/uCODE: 21; RECOVERABLE/HARDWARE: 31, 40, 47-48; RECOVERABLE/LOG_ONCE: 53; MASK/LOG_ONCE: 54-55", "13: 10/10; 14: 16/20; 15: 16/20; 17: 11/11; 40: 10/10; 52: 18/19; 59: 9/13"},
    {0x30, "RECOVERABLE/SOFTWARE: 0-1, 52; CHECKSTOP/HARDWARE: 2-7, 63; MP_FATAL/HARDWARE: 12, 19-20, 22-30, 33-39, 41-46, 49-51, 60-62; MASK/HARDWARE: 13, 15, 17-18, 56, 59; MASK/IGNORE: 14; MASK/SOFTWARE: 16; RECOVERABLE/uCODE: 21; RECOVERABLE/HARDWARE: 31, 40, 47-48; RECOVERABLE/LOG_ONCE: 53; MASK/LOG_ONCE: 54-55", "13: 10/10; 14: 16/20; 15: 16/20; 16: 15/17; 17: 11/11; 40: 10/10; 52: 18/19; 59: 9/13"},
    {0x40, "RECOVERABLE/SOFTWARE: 0-1; CHECKSTOP/HARDWARE: 2-7, 15; MASK/HARDWARE: 8; MP_FATAL/HARDWARE: 9-13; RECOVERABLE/LOG_ONCE: 14", "14: 17/18"},
    {0x50, "MP_FATAL/HARDWARE: 0-1, 3-5, 7-36; RECOVERABLE/HARDWARE: 37-50; CHECKSTOP/HARDWARE: 63", ""},
    {0x60, "RECOVERABLE/SOFTWARE: 0, 4-5, 24; CHECKSTOP/HARDWARE: 1-3, 6, 8-10, 25, 63; RECOVERABLE/HARDWARE: 16-18, 36-39, 42; RECOVERABLE/NOISE: 19; RECOVERABLE/LOGIC_ERROR: 26; RECOVERABLE/LOG_ONCE: 27, 30; MP_FATAL/HARDWARE: 28-29, 34-35, 40-41; MASK/HARDWARE: 31-32, 43; MASK/SOFTWARE: 33; MASK/IGNORE: 44-62", "4: 8/8; 5: 21/27; 16: 16/20; 17: 0/0; 18: 0/0; 19: 1/1; 24: 21/27; 27: 0/0; 30: 8/8; 33: 21/27; 43: 16/20"},
    {0xA0, "MP_FATAL/uCODE: 0-2, 18-21, 30, 35-38, 43-45; MP_FATAL/HARDWARE: 3-17, 22-25, 28-29, 31-32, 34, 39-40, 42, 46-47, 49, 51, 53, 55, 57; RECOVERABLE/HARDWARE: 33, 41, 48, 50, 52, 54, 56; CHECKSTOP/HARDWARE: 62-63", "14: 27/30; 15: 27/30; 33: 1/21; 34: 1/21; 35: 14/14"},
    {0xB0, "MP_FATAL/uCODE: 0-1, 6-16, 19-22, 35-36; MP_FATAL/HARDWARE: 2-5, 17-18, 23-24, 26, 34; RECOVERABLE/HARDWARE: 25; CHECKSTOP/HARDWARE: 27-28, 30-33, 63; RECOVERABLE/SOFTWARE: 29", "29: 22/24; 35: 14/15; 36: 15/17"},
    {0xC0, "RECOVERABLE/SOFTWARE: 0, 5; CHECKSTOP/HARDWARE: 1-3, 6, 8-16, 24-27, 31", "5: 25/27; 24: 20/0; 25: 4/0; 27: 20/0"},
    {0xD0, "MASK/IGNORE: 0, 2, 15, 28; RECOVERABLE/NOISE: 1, 3, 10, 16; RECOVERABLE/HARDWARE: 4, 18-19, 21, 24; MASK/HARDWARE: 5; MASK/LOG_ONCE: 6, 14; RECOVERABLE/LINK_DOWN: 7; RECOVERABLE/LOG_ONCE: 8-9, 17, 20, 26; MP_FATAL/HARDWARE: 11-12, 22-23, 25, 27; MASK/NOISE: 13; MASK/IGNORE: 32, 34, 47, 60; RECOVERABLE/NOISE: 33, 35, 42, 48; RECOVERABLE/HARDWARE: 36, 50-51, 53, 56; MASK/HARDWARE: 37; MASK/LOG_ONCE: 38, 46; RECOVERABLE/LINK_DOWN: 39; RECOVERABLE/LOG_ONCE: 40-41, 49, 52, 58; MP_FATAL/HARDWARE: 43-44, 54-55, 57, 59; MASK/NOISE: 45; CHECKSTOP/HARDWARE: 63", "0: 12/12; 2: 12/12; 4: 12/12; 10: 16/20; 13: 12/12; 15: 12/12; 17: 12/12; 20: 12/12; 26: 16/20; 32: 12/12; 34: 12/12; 36: 12/12; 42: 16/20; 45: 12/12; 47: 12/12; 49: 12/12; 52: 12/12; 58: 16/20"},
};

// Turns the spelling used in the class lists into the enum value. The spelling must match exactly,
// without blanks around it.
attnType attnOf(const std::string& s) {
  const std::map<std::string, attnType> m{{"RECOVERABLE", RECOVERABLE}, {"MP_FATAL", MP_FATAL},
                                          {"CHECKSTOP", CHECKSTOP},     {"ATTN", ATTN},
                                          {"RECOVERABLE_SA", RECOVERABLE_SA}, {"MASK", MASK}};
  // Throws std::out_of_range for an unknown name, so a misspelt class ends the test with an error
  // instead of passing as some other class.
  return m.at(s);
}
policy polOf(const std::string& s) {
  const std::map<std::string, policy> m{{"IGNORE", IGNORE},     {"LOG_ONCE", LOG_ONCE}, {"NOISE", NOISE},
                                        {"LINK_DOWN", LINK_DOWN}, {"HARDWARE", HARDWARE}, {"SOFTWARE", SOFTWARE},
                                        {"uCODE", uCODE},       {"LOGIC_ERROR", LOGIC_ERROR}};
  return m.at(s);
}
// Expands a list such as " 1-3, 7" to 1, 2, 3, 7. Both ends of a range belong to it, and the order
// of the text is kept.
std::vector<unsigned> bitsOf(const std::string& list) {
  std::vector<unsigned> out;
  std::stringstream ss(list);
  std::string item;
  while (std::getline(ss, item, ',')) {
    const auto dash = item.find('-');
    // std::stoul skips the blank left after a comma. Without a dash, the length is npos and the
    // whole item is converted. An item with no digits throws.
    const unsigned a = std::stoul(item.substr(0, dash));
    const unsigned b = dash == std::string::npos ? a : std::stoul(item.substr(dash + 1));
    for (unsigned x = a; x <= b; ++x) out.push_back(x);
  }
  return out;
}
// Empty pieces are dropped, so an empty call-out string gives no parts at all and the callers need
// no check of their own before they search for the colon and slash.
std::vector<std::string> split(const std::string& s, char c) {
  std::vector<std::string> out;
  std::stringstream ss(s);
  std::string item;
  while (std::getline(ss, item, c))
    if (!item.empty()) out.push_back(item);
  return out;
}

// Default call-outs of each attention/policy class.
std::pair<fruType, mruType> classDefault(attnType a, policy p) {
  // Tested first because it holds for every attention class: an ignored row names nothing to
  // replace, whatever its attention is.
  if (p == IGNORE) return {NA_FRU, NA_MRU};
  if (a == CHECKSTOP && p == SOFTWARE) return {SSW_CPU_ADAPTER, SSW_CPU_OSPRIN};
  // Masked noise points to the adapter first and the CPU second, unlike recoverable noise, which
  // is handled with LINK_DOWN further down.
  if (a == MASK && p == NOISE) return {ADAPTER_HIGH_CPU_LOW, OSPRIN_HIGH_CPU_LOW};
  if (a == MASK && p == SOFTWARE) return {SW_uCODE, OSPRIN};
  if (p == uCODE) return {uCODE_FRU, uCODE_MRU};
  if (p == LINK_DOWN || (a == RECOVERABLE && p == NOISE)) return {LINK_HIGH_ADAPTER_LOW, LINK_HIGH_OSPRIN_LOW};
  if (p == LOGIC_ERROR) return {NETWORK_ORV_FRU, NETWORK_ORV_MRU};
  if (a == RECOVERABLE && p == SOFTWARE) return {SW, SSW_CSP_CPU};
  // Whatever the tests above do not catch ends here, such as every HARDWARE and LOG_ONCE class. A
  // new policy would also get this pair without any notice.
  return {ADAPTER, OSPRIN};
}

bool in(unsigned b, std::initializer_list<unsigned> l) {
  for (unsigned x : l)
    if (x == b) return true;
  return false;
}

class AdapterTable : public RecovFixture {};

// Walks the table by row number, so it pins the position of each row as well as its content. Other
// tests rely on that: row 606 + b is bit b of macro 0xD0, for example.
TEST_F(AdapterTable, GroupsStandInMacroOrderWithBitsAscendingAndEverySignatureNamesOneRow) {
  struct Group {
    std::uint8_t macro;
    unsigned first, last;
  };
  // A plain group has 67 rows: bits 0 to 63, then 128, 129 and 255. Macro 0x60 has three more,
  // 144, 145 and 224, hence rows 335 to 404. Nine groups of 67, one of 70 and the last one of 3
  // make 676 rows.
  const Group groups[] = {{0x10, 0, 66},    {0x20, 67, 133},  {0x30, 134, 200}, {0x40, 201, 267},
                          {0x50, 268, 334}, {0x60, 335, 404}, {0xA0, 405, 471}, {0xB0, 472, 538},
                          {0xC0, 539, 605}, {0xD0, 606, 672}, {0xFF, 673, 675}};
  // Shared by all groups, so a signature repeated in another group is found too, not just one
  // repeated inside its own.
  std::set<std::uint32_t> sigs;
  for (const Group& g : groups) {
    SCOPED_TRACE(g.macro);
    std::vector<std::uint32_t> bits;
    for (unsigned r = g.first; r <= g.last; ++r) {
      const AdaptErr& row = AdapterError::errTable[r];
      EXPECT_EQ(row.errMacro, g.macro) << r;
      // The signature is the macro above a 16-bit bit number: macro 0xD0 with bit 4 gives
      // 0xD00004, the value an alert carries to name this row.
      EXPECT_EQ(row.PRDsig, (std::uint32_t{row.errMacro} << 16) | row.bit) << r;
      EXPECT_TRUE(sigs.insert(row.PRDsig).second) << "signature of row " << r << " not unique";
      bits.push_back(row.bit);
    }
    std::vector<std::uint32_t> want;
    if (g.macro == 0xFF) {
      want = {208, 224, 225};
    } else {
      for (unsigned b = 0; b < 64; ++b) want.push_back(b);
      want.push_back(128);
      want.push_back(129);
      // Must come before 255 is added, because the vectors are compared element by element and the
      // table keeps its bits ascending.
      if (g.macro == 0x60) want.insert(want.end(), {144, 145, 224});
      want.push_back(255);
    }
    EXPECT_EQ(bits, want);
  }
  // Equal sizes show that the group ranges cover the whole table: a row added outside them would
  // raise the constant but not the set.
  EXPECT_EQ(sigs.size(), MAX_NUM_OF_ERRORS);
}

// Parses both lists of a group into maps keyed by bit, then compares every row of that macro with
// them. The expected class comes from the list alone; the call-out comes from the list or, failing
// that, from the default of the class.
TEST_F(AdapterTable, EveryBitRowHasTheClassAndCalloutsOfItsGroupList) {
  for (const GroupList& g : kGroups) {
    std::map<unsigned, std::pair<attnType, policy>> cls;
    for (const std::string& part : split(g.classes, ';')) {
      const auto colon = part.find(':');
      const auto slash = part.find('/');
      // The first part starts with the name and later ones with a blank, so the name is cut from
      // the first non-blank character up to the slash.
      const std::string a = part.substr(part.find_first_not_of(' '), slash - part.find_first_not_of(' '));
      const std::string p = part.substr(slash + 1, colon - slash - 1);
      for (unsigned b : bitsOf(part.substr(colon + 1))) cls[b] = {attnOf(a), polOf(p)};
    }
    std::map<unsigned, std::pair<unsigned, unsigned>> callouts;
    for (const std::string& part : split(g.callouts, ';')) {
      const auto colon = part.find(':');
      const auto slash = part.find('/');
      // For "19: 5/29" this stores 5 and 29 under bit 19, the first for the f column and the
      // second for the m column.
      callouts[std::stoul(part.substr(0, colon))] = {std::stoul(part.substr(colon + 1, slash - colon - 1)),
                                                     std::stoul(part.substr(slash + 1))};
    }
    for (const AdaptErr& row : AdapterError::errTable) {
      // Rows with bits 128 and up are not in the lists. Their signatures, log types, event ids,
      // thresholds and reference codes are covered by the other tests of the table.
      if (row.errMacro != g.macro || row.bit > 63) continue;
      SCOPED_TRACE(::testing::Message() << "macro " << std::hex << unsigned{g.macro} << std::dec << " bit " << row.bit);
      const bool reserved = std::strcmp(row.name, "Reserved") == 0;
      auto c = cls.find(row.bit);
      // The reverse is not demanded: a row may be named "Reserved" and still have a class, as bit
      // 31 of macro 0x60 does with MASK/HARDWARE.
      if (c == cls.end()) {
        EXPECT_TRUE(reserved) << "a bit without a class is reserved";
        EXPECT_EQ(row.attn, MASK);
        EXPECT_EQ(row.pol, IGNORE);
        EXPECT_EQ(row.f, NA_FRU);
        EXPECT_EQ(row.m, NA_MRU);
        continue;
      }
      EXPECT_EQ(row.attn, c->second.first);
      EXPECT_EQ(row.pol, c->second.second);
      auto x = callouts.find(row.bit);
      // The default is taken from the class in the row itself. If that class is already wrong, the
      // two checks above report it, and this one may still pass.
      const auto want = x != callouts.end()
                            ? std::pair<fruType, mruType>{static_cast<fruType>(x->second.first),
                                                          static_cast<mruType>(x->second.second)}
                            : classDefault(row.attn, row.pol);
      EXPECT_EQ(row.f, want.first);
      EXPECT_EQ(row.m, want.second);
    }
  }
}

// Rules 2-6 of the columns, from a row's macro, bit and classes.
TEST_F(AdapterTable, LogTypesEventIdsThresholdsAndReferenceCodesFollowTheRules) {
  // Computes each column from a general rule first and lets the exceptions overwrite the result,
  // so the order of the statements below matters.
  for (unsigned r = 0; r < MAX_NUM_OF_ERRORS; ++r) {
    const AdaptErr& row = AdapterError::errTable[r];
    SCOPED_TRACE(r);
    const unsigned b = row.bit;
    const std::uint8_t mac = row.errMacro;
    const bool reserved = std::strcmp(row.name, "Reserved") == 0;
    // Needed beyond its reason given here: row 673 has attention RECOVERABLE_SA, for which the
    // code map below has no entry, so at() would throw.
    if (mac == 0xFF) continue;  // the last group's rows are checked as telling rows
    unsigned lt = 96;
    // The modulo lets one list serve both halves of the group: bit 42 counts as 10 and gets type
    // 64. The limit b < 64 keeps out the rows above, since bit 128 would otherwise count as 0.
    if (mac == 0xD0 && b < 64 && in(b % 32, {0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 13, 14, 15, 16, 17, 20, 26})) lt = 64;
    if ((mac == 0x20 || mac == 0x30) && b == 40) lt = 64;
    if ((mac == 0x20 || mac == 0x30) && b == 52) lt = 48;
    if (mac == 0x40 && b == 14) lt = 48;
    if (mac == 0x60 && in(b, {16, 17, 18, 26, 27, 30, 36, 37, 38, 39, 43, 44, 45, 46, 47, 224})) lt = 48;
    EXPECT_EQ(row.logType, lt);

    // Packs log type, macro and bit into one number. Macro 0xD0, bit 4, type 64 (0x40) gives
    // 0xBB40D004; macro 0x20, bit 52, type 48 (0x30) gives 0xBB302034.
    std::uint32_t id = 0xBB000000u | (lt << 16) | (std::uint32_t{mac} << 8) | b;
    // With log type 96 the id tells just the attention class, so many rows share one id and only
    // the signature tells them apart.
    if (lt == 96) {
      const std::map<attnType, std::uint32_t> code{
          {CHECKSTOP, 0x10}, {MP_FATAL, 0x20}, {RECOVERABLE, 0x30}, {ATTN, 0xA0}, {MASK, 0xFF}};
      id = 0xBB600000u | code.at(row.attn);
    }
    // These two are RECOVERABLE with log type 96 and would otherwise get 0xBB600030. Their
    // counterparts 50 and 51 have a different id again, so the halves of the group can be told
    // apart.
    if (mac == 0xD0 && (b == 18 || b == 19)) id = 0xBB600058;
    if (mac == 0xD0 && (b == 50 || b == 51)) id = 0xBB600050;
    // Only the id is replaced. The row keeps log type 48, from which the general rule would have
    // made 0xBB30602B.
    if (mac == 0x60 && b == 43) id = 0xBB6000FF;
    EXPECT_EQ(row.eventID, id);

    // The order is log threshold, log interval, hot threshold, hot interval. All ones is the base
    // for classes without a rule of their own, such as MP_FATAL or LOG_ONCE.
    std::vector<std::uint32_t> th{1, 1, 1, 1};
    if ((row.attn == RECOVERABLE || row.attn == ATTN) && row.pol == HARDWARE) th = {1, 1, 5, 1440};
    if (row.attn == RECOVERABLE && row.pol == LINK_DOWN) th = {1, 1, 9, 60};
    if (row.attn == RECOVERABLE && row.pol == NOISE) th = {1, 1, 10, 5};
    // Bits 1 and 3 are RECOVERABLE/NOISE and would take 10 and 5 from the line above, so this must
    // come after it. Bits 33 and 35 are not excepted and keep 10 and 5.
    if (mac == 0xD0 && (b == 1 || b == 3)) th = {1, 1, 1, 1};
    if (mac == 0xD0 && (b == 10 || b == 42)) th = {3, 5, 10, 5};
    EXPECT_EQ(th, (std::vector<std::uint32_t>{row.logThresh, row.logIntvl, row.hotThresh, row.hotIntvl}));

    using AE = AdapterError;
    std::vector<unsigned> rc{AE::NA_RC, AE::NA_RCEP, AE::NA_RCR};
    // The first match wins. Reserved rows get no codes whatever their log type, and CHECKSTOP and
    // MP_FATAL come before the log types. For type 64 the riser card is named for bits below 32
    // and for bit 40 of macros 0x20 and 0x30, but not for the upper half of 0xD0.
    if (reserved && !(mac == 0x60 && b == 31)) rc = {AE::NA_RC, AE::NA_RCEP, AE::NA_RCR};
    else if (row.attn == CHECKSTOP) rc = {AE::CEC_CAGE, AE::ALL_CEC_LINKS, AE::ALL_CEC_RISERCARDS};
    else if (row.attn == MP_FATAL) rc = {AE::ADPCHP, AE::ALL_CHIP_LINKS, AE::RISERCARD};
    else if (lt == 64)
      rc = {AE::ADPRLNK, AE::LINK, (b < 32 || (mac != 0xD0 && b == 40)) ? AE::RISERCARD : AE::NA_RCR};
    else if (lt == 48) rc = {AE::ADPCHP, AE::NA_RCEP, AE::NA_RCR};
    // This row is RECOVERABLE/SOFTWARE with log type 96, so the chain above leaves it without
    // codes; the table gives it those of a checkstop.
    if (mac == 0x10 && b == 20) rc = {AE::CEC_CAGE, AE::ALL_CEC_LINKS, AE::ALL_CEC_RISERCARDS};
    // Log type 96 gives no link codes by itself, so the link is named here for 18 and 19, and
    // without a riser card for 50 and 51.
    if (mac == 0xD0 && (b == 18 || b == 19)) rc = {AE::ADPRLNK, AE::LINK, AE::RISERCARD};
    if (mac == 0xD0 && (b == 50 || b == 51)) rc = {AE::ADPRLNK, AE::LINK, AE::NA_RCR};
    EXPECT_EQ(rc, (std::vector<unsigned>{row.refCode, row.endPntRefCode, row.riserRefCode}));
  }
}

// Compares rows in pairs so that an edit to one half, or to one of the twin groups, is noticed
// when its partner is left behind. The permitted differences are written out one by one.
TEST_F(AdapterTable, TheSecondMacRepeatsTheFirstAndFtm6RepeatsFtm5) {
  const AdaptErr* mac = &AdapterError::errTable[606];
  for (unsigned b = 32; b < 64; ++b) {
    SCOPED_TRACE(b);
    const AdaptErr& one = mac[b];
    const AdaptErr& zero = mac[b - 32];
    // Bit b of the upper half pairs with bit b - 32: 58 with 26, 60 with 28 and 63 with 31.
    if (b == 58) EXPECT_STREQ(one.name, "Hang Detected Error 1");
    else if (b == 60) EXPECT_STREQ(one.name, "MAC 1 Link Status");
    else if (b == 63) EXPECT_STREQ(one.name, "MAC LEM parity error");
    else EXPECT_STREQ(one.name, zero.name);
    // Bit 63 is a CHECKSTOP while its partner, bit 31, has no class, so nothing beyond the name
    // can be compared.
    if (b == 63) continue;
    EXPECT_EQ(one.attn, zero.attn);
    EXPECT_EQ(one.pol, zero.pol);
    EXPECT_EQ(one.f, zero.f);
    EXPECT_EQ(one.m, zero.m);
    // The fatal rows keep the riser call-out of their class.
    if (one.attn != MP_FATAL) {
      EXPECT_EQ(one.riserRefCode, zero.riserRefCode == AdapterError::RISERCARD ? AdapterError::NA_RCR
                                                                               : zero.riserRefCode);
    }
    // Bits 1 and 3 have a hot threshold of 1, so these two pairs differ on purpose and are checked
    // against the number.
    if (b == 33 || b == 35) EXPECT_EQ(one.hotThresh, 10u);
    else EXPECT_EQ(one.hotThresh, zero.hotThresh);
  }
  const AdaptErr* f5 = &AdapterError::errTable[67];
  const AdaptErr* f6 = &AdapterError::errTable[134];
  // Here b is an offset in the group, not a bit number: 64, 65 and 66 are the rows of bits 128,
  // 129 and 255.
  for (unsigned b = 0; b < 67; ++b) {
    SCOPED_TRACE(b);
    std::string want = f5[b].name;
    // Replaces every occurrence in the name. The loop ends because the replacement does not
    // contain the text searched for.
    for (auto at = want.find("FTM5"); at != std::string::npos; at = want.find("FTM5")) want.replace(at, 4, "FTM6");
    if (b == 25) want = "Send Buffer control parity error";
    if (b == 30) want = "Send LUT interface parity error";
    EXPECT_EQ(f6[b].name, want);
    EXPECT_EQ(f6[b].attn, f5[b].attn);
    EXPECT_EQ(f6[b].pol, f5[b].pol);
    EXPECT_EQ(f6[b].logType, f5[b].logType);
    // Bit 16 has the same class in both groups but its own call-out in the second, so it is
    // checked by value after the loop.
    if (b != 16) {
      EXPECT_EQ(f6[b].f, f5[b].f);
    }
  }
  EXPECT_EQ(f5[16].f, SW_uCODE);
  EXPECT_EQ(f6[16].f, uCODE_SSW_FRU);
  EXPECT_EQ(f6[16].m, uCODE_SSW_MRU);
}

// Complete rows written out by hand, independent of the lists and rules used above. An error made
// both in a rule and in the table would still show here. The three rows of macro 0xFF have their
// full check here.
TEST_F(AdapterTable, TellingRows) {
  using AE = AdapterError;
  struct Row {
    unsigned row;
    std::uint8_t macro;
    std::uint32_t bit;
    const char* name;
    attnType attn;
    policy pol;
    std::uint32_t logType, eventID, lt, li, ht, hi;
    fruType f;
    mruType m;
    unsigned rc, ep, rr;
  };
  const Row rows[] = {
      {0, 0x10, 0, "Parity error on a packet from the JQ bus", RECOVERABLE, NOISE, 96, 0xBB600030, 1, 1, 10, 5,
       CPU_ADAPTER, CPU_HIGH_OSPRIN_LOW, AE::NA_RC, AE::NA_RCEP, AE::NA_RCR},
      {1, 0x10, 1, "SCOM ring parity error detected", CHECKSTOP, HARDWARE, 96, 0xBB600010, 1, 1, 1, 1, ADAPTER,
       OSPRIN, AE::CEC_CAGE, AE::ALL_CEC_LINKS, AE::ALL_CEC_RISERCARDS},
      {67, 0x20, 0, "FTM5 Bad Access Error", RECOVERABLE, SOFTWARE, 96, 0xBB600030, 1, 1, 1, 1, SW, SSW_CSP_CPU,
       AE::NA_RC, AE::NA_RCEP, AE::NA_RCR},
      {79, 0x20, 12, "Echo Seq# parity error", MP_FATAL, HARDWARE, 96, 0xBB600020, 1, 1, 1, 1, ADAPTER, OSPRIN,
       AE::ADPCHP, AE::ALL_CHIP_LINKS, AE::RISERCARD},
      {107, 0x20, 40, "Bad Echo received (no head or tail signal)", RECOVERABLE, HARDWARE, 64, 0xBB402028, 1, 1, 5,
       1440, LINK_ADAPTER, LINK_OSPRIN, AE::ADPRLNK, AE::LINK, AE::RISERCARD},
      {119, 0x20, 52, "Recv unconsumed route", RECOVERABLE, SOFTWARE, 48, 0xBB302034, 1, 1, 1, 1, NETWORK_ORV_FRU,
       NETWORK_ORV_MRU, AE::ADPCHP, AE::NA_RCEP, AE::NA_RCR},
      {351, 0x60, 16, "TOD Master Rec Error", RECOVERABLE, HARDWARE, 48, 0xBB306010, 1, 1, 5, 1440, NETWORK_FRU,
       NETWORK_MRU, AE::ADPCHP, AE::NA_RCEP, AE::NA_RCR},
      {371, 0x60, 36, "Path Table (Non-Split Mode) Route0 Parity Error", RECOVERABLE, HARDWARE, 48, 0xBB306024, 1, 1,
       5, 1440, ADAPTER, OSPRIN, AE::ADPCHP, AE::NA_RCEP, AE::NA_RCR},
      {405, 0xA0, 0, "DM AMAC Request Queue Overflow", MP_FATAL, uCODE, 96, 0xBB600020, 1, 1, 1, 1, uCODE_FRU,
       uCODE_MRU, AE::ADPCHP, AE::ALL_CHIP_LINKS, AE::RISERCARD},
      {606, 0xD0, 0, "LCRC Error", MASK, IGNORE, 64, 0xBB40D000, 1, 1, 1, 1, LINK_HIGH_ADAPTER_LOW,
       LINK_HIGH_OSPRIN_LOW, AE::ADPRLNK, AE::LINK, AE::RISERCARD},
      {610, 0xD0, 4, "Receive Buffer Overflow", RECOVERABLE, HARDWARE, 64, 0xBB40D004, 1, 1, 5, 1440,
       LINK_HIGH_ADAPTER_LOW, LINK_HIGH_OSPRIN_LOW, AE::ADPRLNK, AE::LINK, AE::RISERCARD},
      {613, 0xD0, 7, "Link Sync Fail", RECOVERABLE, LINK_DOWN, 64, 0xBB40D007, 1, 1, 9, 60, LINK_HIGH_ADAPTER_LOW,
       LINK_HIGH_OSPRIN_LOW, AE::ADPRLNK, AE::LINK, AE::RISERCARD},
      {616, 0xD0, 10, "Missing Tail Flit", RECOVERABLE, NOISE, 64, 0xBB40D00A, 3, 5, 10, 5, NETWORK_FRU,
       NETWORK_MRU, AE::ADPRLNK, AE::LINK, AE::RISERCARD},
      {624, 0xD0, 18, "Parity Error on Data", RECOVERABLE, HARDWARE, 96, 0xBB600058, 1, 1, 5, 1440, ADAPTER, OSPRIN,
       AE::ADPRLNK, AE::LINK, AE::RISERCARD},
      {399, 0x60, 128, "No bits on", ATTN, LOGIC_ERROR, 96, 0xBB6000A0, 1, 1, 1, 1, UNKNOWN_FRU, UNKNOWN_MRU,
       AE::NA_RC, AE::NA_RCEP, AE::NA_RCR},
      {402, 0x60, 145, "Combination of bits FAST 27 & 28", MP_FATAL, HARDWARE, 96, 0xBB600020, 1, 1, 1, 1, ADAPTER,
       OSPRIN, AE::ADPCHP, AE::ALL_CHIP_LINKS, AE::RISERCARD},
      {403, 0x60, 224, "No 75MHz oscillator (redrive)", RECOVERABLE, HARDWARE, 48, 0xBB3060E0, 1, 1, 5, 1440,
       OTHER_ADAPTER, OSPRIN, AE::ADPCHP, AE::NA_RCEP, AE::NA_RCR},
      {672, 0xD0, 255, "Error trying to Access Register via SCOM", ATTN, HARDWARE, 96, 0xBB6000A0, 1, 1, 5, 1440,
       ADAPTER_CSP, OSPRIN_CSP, AE::NA_RC, AE::NA_RCEP, AE::NA_RCR},
      {673, 0xFF, 208, "Non-SMA Detected Recovered or Special Attention and SMA implicated", RECOVERABLE_SA,
       HARDWARE, 96, 0xBB6000D0, 1, 1, 25, 1440, NA_FRU, NA_MRU, AE::CEC_CAGE, AE::NA_RCEP, AE::NA_RCR},
      {674, 0xFF, 224, "Non-SMA Detected Checkstop and SMA implicated", CHECKSTOP, HARDWARE, 96, 0xBB6000E0, 1, 1, 1,
       1, NA_FRU, NA_MRU, AE::CEC_CAGE, AE::ALL_CEC_LINKS, AE::ALL_CEC_RISERCARDS},
      {675, 0xFF, 225, "Non-SMA Detected Checkstop and SMA not implicated", CHECKSTOP, HARDWARE, 96, 0xBB6000E8, 1,
       1, 1, 1, NA_FRU, NA_MRU, AE::CEC_CAGE, AE::ALL_CEC_LINKS, AE::ALL_CEC_RISERCARDS},
  };
  for (const Row& w : rows) {
    SCOPED_TRACE(w.row);
    const AdaptErr& r = AdapterError::errTable[w.row];
    EXPECT_EQ(r.errMacro, w.macro);
    EXPECT_EQ(r.bit, w.bit);
    EXPECT_STREQ(r.name, w.name);
    EXPECT_EQ(r.attn, w.attn);
    EXPECT_EQ(r.pol, w.pol);
    EXPECT_EQ(r.logType, w.logType);
    EXPECT_EQ(r.eventID, w.eventID);
    EXPECT_EQ((std::vector<std::uint32_t>{r.logThresh, r.logIntvl, r.hotThresh, r.hotIntvl}),
              (std::vector<std::uint32_t>{w.lt, w.li, w.ht, w.hi}));
    EXPECT_EQ(r.f, w.f);
    EXPECT_EQ(r.m, w.m);
    EXPECT_EQ((std::vector<unsigned>{r.refCode, r.endPntRefCode, r.riserRefCode}),
              (std::vector<unsigned>{w.rc, w.ep, w.rr}));
  }
  // A few names: reserved rows, repeated names told apart by macro and bit.
  EXPECT_STREQ(AdapterError::errTable[335 + 31].name, "Reserved");
  // The name does not decide the class: this row is called "Reserved" and still has policy
  // HARDWARE.
  EXPECT_EQ(AdapterError::errTable[335 + 31].pol, HARDWARE);
  EXPECT_STREQ(AdapterError::errTable[335 + 1].name, "SCOM Parity Error");
  EXPECT_STREQ(AdapterError::errTable[335 + 8].name, "SCOM Parity Error");
  EXPECT_STREQ(AdapterError::errTable[606 + 28].name, "MAC 0 Link Status");
  EXPECT_EQ(AdapterError::errTable[606 + 28].pol, IGNORE);
}

// ---- the error record ----

class AdapterDecoding : public RecovFixture {
 protected:
  void SetUp() override {
    RecovFixture::SetUp();
    ORV_Glob::setSNM(false);  // nothing is sent: no hardware here
    recordCluster();
  }
  // Builds an alert as a console would receive it. The message type follows the alert code, and
  // any code not listed becomes AC_CECCHECKSTOP. The header location names chip 0 with its type
  // cleared, so the chip and the SMA type seen after decoding cannot have been copied from it.
  CSP_ASYNC_MSG alert(std::uint8_t a, std::uint32_t prdsig, std::uint8_t cspinfo, std::uint32_t smaid = 0x72) {
    CSP_ASYNC_MSG m;
    m.hw.msgtype = a == SMA_ORV_ERROR ? AC_SMAORVERROR : a == SMA_CSP_ERROR ? AC_SMACSPERROR
                   : a == CEC_RECOVERED ? AC_CECRECOVERED : a == SMA_CHECKSTOP ? AC_SMACHECKSTOP : AC_CECCHECKSTOP;
    m.hw.loc = orvtest::adapterLoc(cec.frame, cec.cage, 0);
    m.hw.loc.setType(0);
    m.attn.alert = a;
    m.attn.prdsig = prdsig;
    m.attn.cspinfo = cspinfo;
    m.attn.smaid = smaid;
    m.attn.seqnum = 0x1234;
    m.attn.event = 9;
    m.attn.tod = 0x1122334455667788ull;
    return m;
  }
  timeval t{1000, 0};
};

// Bits count from the most significant end: bit 0 is 0x8000000000000000, bit 23 is 1 shifted left
// by 40, and bit 63 is 1. A bit number that does not fit, such as 255, gives the value 0.
TEST_F(AdapterDecoding, ANewErrorIsEmptyAndItsRegisterFollowsTheAttentionClass) {
  AdapterError e(*unit);
  EXPECT_EQ(e.getLEM(), 0xFF);
  EXPECT_EQ(e.getAttnType(), MASK);
  EXPECT_EQ(e.getPolicy(), IGNORE);
  EXPECT_EQ(e.getFRU(), UNKNOWN_FRU);
  EXPECT_EQ(e.getErrorType(), ADAPTER_ERROR);
  EXPECT_EQ(e.getCauseAttn(), RECOVERABLE);
  EXPECT_EQ(e.getEffectAttn(), RECOVERABLE);
  struct Case {
    std::uint8_t macro;
    std::uint32_t bit;
    attnType attn, cause;
    std::uint32_t addr;
    std::uint64_t value;
  };
  // The address ends in 0x60, 0x70 or 0x50 for cause RECOVERABLE, MP_FATAL or CHECKSTOP. The MASK
  // row with cause MP_FATAL and the MP_FATAL row with cause CHECKSTOP show that the cause decides,
  // not the attention type.
  const Case cases[] = {
      {0x10, 0, RECOVERABLE, RECOVERABLE, 0x9F060, 0x8000000000000000ull},
      {0x10, 63, RECOVERABLE, RECOVERABLE, 0x9F060, 1},
      {0x10, 255, RECOVERABLE, RECOVERABLE, 0x9F060, 0},
      {0xD0, 0, MASK, MP_FATAL, 0x2F070, 0x8000000000000000ull},
      {0x20, 23, MP_FATAL, CHECKSTOP, 0xB3050, 0x0000010000000000ull},
      {0xA0, 4, MP_FATAL, MP_FATAL, 0x22C070, 0x0800000000000000ull},
  };
  for (const Case& c : cases) {
    e.setLEM(c.macro);
    e.setBit(c.bit);
    e.setAttnType(c.attn);
    e.setCauseAttn(c.cause);
    sma_register_t reg;
    e.getRegister(reg);
    EXPECT_EQ(reg.address, c.addr) << c.bit;
    EXPECT_EQ(reg.value, c.value) << c.bit;
  }
}

// createAdaptError returns the row found and copies the alert's event number, sequence number and
// time. The attention type comes from the information byte and may differ from the one in the row.
TEST_F(AdapterDecoding, AlertsAreDecodedByTheTableAndTheInformationByte) {
  struct Case {
    const char* what;
    std::uint8_t alert;
    std::uint32_t prdsig;
    std::uint8_t cspinfo;
    std::uint32_t smaid;
    int row;
    attnType attn;
    std::uint32_t eventID;
    unsigned chip;
  };
  // Most ids are those of the row. Row 90 differs: as an MP_FATAL row it holds 0xBB600020, but
  // with cause RECOVERABLE and effect MP_FATAL the error reports 0xBB602017, made of log type
  // 0x60, macro 0x20 and bit 0x17.
  const Case cases[] = {
      {"MAC bit 4, cause and effect RECOVERABLE", SMA_ORV_ERROR, 0xD00004, 0x0F, 0x72, 610, RECOVERABLE, 0xBB40D004, 0},
      {"prev reported CHECKSTOP on an MP_FATAL row", SMA_ORV_ERROR, 0x20000C, 0x15, 0x7C, 79, CHECKSTOP, 0xBB600020, 6},
      {"FTM5 bit 23, cause RECOVERABLE, effect MP_FATAL", SMA_ORV_ERROR, 0x200017, 0x0E, 0x74, 90, MP_FATAL,
       0xBB602017, 7},
      {"no bits on with cause CHECKSTOP", SMA_CSP_ERROR, 0x600080, 0x05, 0x73, 399, CHECKSTOP, 0xBB6000A0, 1},
      {"CEC recovered ignores the signature", CEC_RECOVERED, 0xD00004, 0x0E, 0x7F, 673, RECOVERABLE_SA, 0xBB6000D0, 7},
      {"a byte without codes: cause and effect RECOVERABLE", CEC_RECOVERED, 0, 0x00, 0x7F, 673, RECOVERABLE,
       0xBB6000D0, 7},
      {"SMA checkstop", SMA_CHECKSTOP, 0, 0x05, 0x72, 674, CHECKSTOP, 0xBB6000E0, 0},
      {"an unknown alert is a CEC checkstop", 0x20, 0, 0x05, 0x72, 675, CHECKSTOP, 0xBB6000E8, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CSP_ASYNC_MSG m = alert(c.alert, c.prdsig, c.cspinfo, c.smaid);
    AdapterError e(*unit);
    std::uint8_t event = 0;
    EXPECT_EQ(e.createAdaptError(&m, event, false, t, false), c.row);
    EXPECT_EQ(e.getAttnType(), c.attn);
    EXPECT_EQ(e.getEventID(), c.eventID);
    // The chip is derived from smaid, not from the header location, which names chip 0 in every
    // case. Two ids may lead to the same chip, as 0x74 and 0x7F both give 7.
    EXPECT_EQ(e.getLocation().loc_id.chip(), c.chip);
    EXPECT_EQ(e.getLocation().loc_id.type(), SMA);
    EXPECT_EQ(e.getLocation().port, 0);
    EXPECT_EQ(event, 9);
    EXPECT_EQ(e.getSequenceNum(), 0x1234);
    EXPECT_EQ(e.getTOD(), 0x1122334455667788ull);
    EXPECT_EQ(e.getIndex(), static_cast<std::uint32_t>(c.row));
  }
  // Repeats the second case to look at its register: row 79 is MP_FATAL in the table, yet the
  // CHECKSTOP of the information byte selects the address.
  CSP_ASYNC_MSG cs = alert(SMA_ORV_ERROR, 0x20000C, 0x15);
  AdapterError e(*unit);
  std::uint8_t event = 0;
  ASSERT_EQ(e.createAdaptError(&cs, event, false, t, false), 79);
  sma_register_t reg;
  e.getRegister(reg);
  EXPECT_EQ(reg.address, 0xB3050u) << "a checkstop uses the register at offset 0x50";
  EXPECT_TRUE(e.getPrevReported());
}

// Bit 0x40 has no row because the bits jump from 63 to 128. Bit 0x20 of macro 0x40 has a row but
// no class. Bit 13 of macro 0xD0 has policy NOISE, so it is turned away for being masked with log
// type 64, not for its policy.
TEST_F(AdapterDecoding, RejectedAlertsGiveMinusOne) {
  struct Case {
    const char* what;
    std::uint8_t alert;
    std::uint32_t prdsig;
  };
  const Case cases[] = {
      {"signature not in the table", SMA_ORV_ERROR, 0xD00040},
      {"policy IGNORE (LCRC Error)", SMA_ORV_ERROR, 0xD00000},
      {"a reserved bit", SMA_ORV_ERROR, 0x400020},
      {"a masked link bit of log type 64", SMA_ORV_ERROR, 0xD0000D},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CSP_ASYNC_MSG m = alert(c.alert, c.prdsig, 0x0F);
    AdapterError e(*unit);
    std::uint8_t event = 0;
    EXPECT_EQ(e.createAdaptError(&m, event, false, t, false), -1);
    EXPECT_FALSE(e.isErrorDisabled()) << "a console that sends nothing disables nothing";
  }
  // A masked row of log type 96 passes on (FAST bit 43 too).
  CSP_ASYNC_MSG pass = alert(SMA_ORV_ERROR, 0x60002B, 0x0F);
  AdapterError e(*unit);
  std::uint8_t event = 0;
  // 0x2B is bit 43, thus row 378. It is masked like the last case above, but its log type is 48
  // and not 64, so it is accepted.
  EXPECT_EQ(e.createAdaptError(&pass, event, false, t, false), 335 + 43);
  // Only the SMA type in the header location: rejected before anything is read.
  CSP_ASYNC_MSG typeOnly = alert(SMA_ORV_ERROR, 0xD00004, 0x0F);
  // A default location with just its type set, so no frame or cage is given. The null message
  // pointer afterwards shows that the alert was not kept.
  typeOnly.hw.loc = loc_id_t{};
  typeOnly.hw.loc.setType(SMA);
  AdapterError t2(*unit);
  EXPECT_EQ(t2.createAdaptError(&typeOnly, event, false, t, false), -1);
  EXPECT_EQ(t2.getMsg(), nullptr);
  AdapterError t3(*unit);
  EXPECT_EQ(t3.createAdaptError(nullptr, event, false, t, false), -1);
  EXPECT_NE(logText().find("Adapter Error not found in table"), std::string::npos);
}

// Sets the two fields that alert() leaves alone, so that each of the alert's values can be
// recognised in the printed line by its own hex text.
TEST_F(AdapterDecoding, TheSummaryLineHas24FieldsEndingWithTheAlertAsSent) {
  CSP_ASYNC_MSG m = alert(SMA_ORV_ERROR, 0xD00004, 0x0F, 0x7C);
  m.attn.prdchip = 0xABCD;
  m.attn.fileid = 0;
  AdapterError e(*unit);
  std::uint8_t event = 0;
  ASSERT_EQ(e.createAdaptError(&m, event, false, t, false), 610);
  e.printEvent();
  const std::string log = logText();
  const auto at = log.find("EVTSUM_v1: \"Adapter\"");
  ASSERT_NE(at, std::string::npos);
  const std::string line = log.substr(at, log.find('\n', at) - at);
  EXPECT_NE(line.find("\"bb40d004\", \"Receive Buffer Overflow\""), std::string::npos) << line;
  EXPECT_NE(line.find(", \"SMA_ORV_ERROR\", \"1234\", \"0f\", \"0000007c\", \"0000abcd\", \"00d00004\", \"00000000\", "
                      "\"1122334455667788\""),
            std::string::npos)
      << line;
  // Counts the separators between quoted fields, which is one less than the number of fields;
  // hence the 1 added in the check.
  std::size_t fields = 0;
  for (std::size_t p = line.find("\", \""); p != std::string::npos; p = line.find("\", \"", p + 1)) ++fields;
  EXPECT_EQ(fields + 1, 24u) << line;
}

// The number of entries read depends on the first id and the attention type. Every file built in
// the loop holds 86 entries, so a count of 22 or 59 comes from that choice and not from running
// out of data.
TEST_F(AdapterDecoding, CapturedRegistersOfAnErrorFile) {
  struct Case {
    const char* what;
    std::uint8_t first;
    attnType attn;
    std::size_t want;
  };
  const Case cases[] = {{"first id 0xE0", 0xE0, RECOVERABLE, 86},
                        {"first id 0xFF", 0xFF, RECOVERABLE, 22},
                        {"other id, checkstop", 0x10, CHECKSTOP, 22},
                        {"other id", 0x10, RECOVERABLE, 59}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::uint8_t file[1400] = {};
    // The entries start 43 bytes into the file. Each one here takes 12 bytes: id, length, eight
    // value bytes and two more. 43 + 86 * 12 = 1075, which fits in the 1400 bytes.
    std::size_t at = 43;
    for (int i = 0; i < 86; ++i) {
      file[at] = i == 0 ? c.first : static_cast<std::uint8_t>(i);
      file[at + 1] = 8;
      for (int k = 0; k < 8; ++k) file[at + 2 + k] = static_cast<std::uint8_t>(k + 1);
      at += 12;
    }
    AdapterError e(*unit);
    e.setAttnType(c.attn);
    EXPECT_EQ(e.readCapturedRegisters(file, sizeof file), c.want);
    // The most significant byte comes first, so the bytes 1 to 8 read as 0x0102030405060708 on any
    // host.
    EXPECT_EQ(e.getRegData()[1].value, 0x0102030405060708ull);
    EXPECT_EQ(e.getRegData()[1].regID, 1);
  }
  // Lengths 0, 2, 4, 8 and 3: 0 and 3 carry no value bytes.
  const std::uint8_t mixed[] = {0xE0, 0, 0, 0, 0x01, 2, 0xAB, 0xCD, 0, 0, 0x02, 4, 1, 2, 3, 4, 0, 0,
                                0x03, 8, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0x04, 3, 0, 0, 0x05, 2, 0x12, 0x34, 0, 0};
  std::uint8_t file[1400] = {};
  // An entry takes 4 bytes plus its value, so these six fill 40 bytes. The zeros behind them read
  // as 80 further entries of length 0, 4 bytes each, which brings the count to 86.
  std::memcpy(file + 43, mixed, sizeof mixed);
  AdapterError e(*unit);
  EXPECT_EQ(e.readCapturedRegisters(file, sizeof file), 86u) << "entries past the data read as zeros";
  const captureRegs* r = e.getRegData();
  EXPECT_EQ(r[0].length, 0);
  EXPECT_EQ(r[1].value, 0xABCDu);
  EXPECT_EQ(r[2].value, 0x01020304u);
  EXPECT_EQ(r[3].value, 0x0102030405060708ull);
  EXPECT_EQ(r[4].length, 3);
  EXPECT_EQ(r[4].value, 0u);
  // Shows that the entry of length 3 was stepped over as 4 bytes. Had its length been added, this
  // id and value would be read from the wrong place.
  EXPECT_EQ(r[5].regID, 5);
  EXPECT_EQ(r[5].value, 0x1234u);
  // An entry running past the data area ends the reading.
  AdapterError s(*unit);
  // Eight data bytes hold the first entry of 4 bytes, but the second needs 6 and would end at byte
  // 10, so only one is counted.
  EXPECT_EQ(s.readCapturedRegisters(file, 43 + 8), 1u);
}

// ---- the SCOM reply wait ----

// Replies put on the recovery queue by hand: failing ones, ones of another
// type, another console's copies, the exit message.
class ScomWait : public RecovFixture {
 protected:
  void SetUp() override {
    RecovFixture::SetUp();
    // Unlike the decoding tests, these need a console that sends, since otherwise no request goes
    // out and no reply is awaited.
    ORV_Glob::setSNM(true);
  }
  // Must be called before the method under test, which then finds its replies already waiting. An
  // access reply has to be a SCOMRegister_MSG; for other types the plain message will do. A
  // non-zero ip marks a copy from another console.
  static void put(std::uint8_t type, int rc, std::uint32_t ip = 0) {
    MSG* m = type == CSP_ACCESSSCOMREG ? static_cast<MSG*>(new SCOMRegister_MSG) : new Orv_MSG;
    m->hw.msgtype = type;
    m->hw.ip = ip;
    m->returncode = rc;
    MSGtbl::queue(RECOV_MSGQ)->PutMsg(m);
  }
  // Draining empties the output queue, so each call counts only the requests sent since the
  // previous one, and one block does not disturb the next.
  static int sent() {
    int n = 0;
    for (auto& q : orvtest::drain(OUTPUT_MSGQ)) n += q->hw.msgtype == CSP_ACCESSSCOMREG;
    return n;
  }
  // An error whose row names the MAC's register.
  AdapterError error() {
    // The cause stays at its initial RECOVERABLE, so macro 0xD0 and bit 4 name address 0x2F060 and
    // value 0x0800000000000000, the same pair as reg in the test below.
    AdapterError e(*unit);
    e.setLocation(lnk_id_t{orvtest::adapterLoc(1, 1, 2), 0});
    e.setLEM(0xD0);
    e.setBit(4);
    return e;
  }
};

// Return values tell how the wait ended: -30 after too many bad or foreign replies, -1 when no
// reply came, -99 on the exit message. Each block must leave the recovery queue empty, or its
// leftovers would be taken as replies by the next.
TEST_F(ScomWait, TheCasesOfTheWait) {
  sma_register_t reg{0x2F060, 0x0800000000000000ull};
  {  // three bad return codes over the re-sends give up
    for (int i = 0; i < 3; ++i) put(CSP_ACCESSSCOMREG, 5);
    AdapterError e = error();
    EXPECT_EQ(e.resetError(reg), -30);
    EXPECT_EQ(sent(), 3) << "sent, then sent again after the first two failures";
    EXPECT_NE(logText().find("accessSCOM received 3 bad return code(s): 5. Will retry...\n"), std::string::npos);
  }
  {  // 30 replies of another type give up without a new request
    for (int i = 0; i < 30; ++i) put(CSP_OPENREADTABLE, 0);
    AdapterError e = error();
    MSG* m = nullptr;
    int rc = 0;
    std::uint16_t bad = 0;
    // Called directly, without the method that sends the request first, so any request counted
    // below could only come from the wait itself.
    EXPECT_EQ(e.accessSCOMregister(m, CSP_ACCESSSCOMREG, rc, bad), -30);
    EXPECT_EQ(m, nullptr);
    EXPECT_EQ(sent(), 0);
    EXPECT_TRUE(orvtest::drain(RECOV_MSGQ).empty());
  }
  {  // another console's copy is dropped; the wait goes on to its end
    put(CSP_ACCESSSCOMREG, 0, 0x0a0b0c0d);
    AdapterError e = error();
    MSG* m = nullptr;
    int rc = 0;
    std::uint16_t bad = 0;
    EXPECT_EQ(e.accessSCOMregister(m, CSP_ACCESSSCOMREG, rc, bad), -1);
    // The dropped copy is not counted as a bad reply, so traffic of another console does not use
    // up the retries.
    EXPECT_EQ(bad, 0);
    EXPECT_TRUE(orvtest::drain(RECOV_MSGQ).empty());
  }
  {  // the exit message ends the wait and is consumed
    put(QV_ORVEXIT, 0);
    AdapterError e = error();
    EXPECT_EQ(e.disableErrorReporting(reg), -99);
    // The flag stays false because the exit came while waiting for the read, before any write to
    // the register was sent.
    EXPECT_FALSE(e.isErrorDisabled());
    EXPECT_EQ(sent(), 1) << "the read only";
    EXPECT_TRUE(orvtest::drain(RECOV_MSGQ).empty());
  }
  {  // a backup sends nothing and waits for nothing
    ORV_Glob::setSNM(false);
    AdapterError e = error();
    // Returns 0 like a success, so a caller can't tell from the return value that nothing was
    // done; isErrorDisabled() shows it.
    EXPECT_EQ(e.disableErrorReporting(reg), 0);
    EXPECT_EQ(e.resetError(reg), 0);
    EXPECT_FALSE(e.isErrorDisabled());
    EXPECT_EQ(sent(), 0);
    ORV_Glob::setSNM(true);
  }
}

}  // namespace
