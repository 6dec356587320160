// Type names, queue names and the return-code and status texts.
#include <gtest/gtest.h>

#include <set>

#include "MSG.h"
#include "MsgTypes.h"

// Checks the lookups that turn numeric codes into text: message types, queue ids, and the return
// and status codes of the message families. Types and queues are asked both through the free
// functions and through a message whose header holds the code, and the two must agree. The error
// lookups write into a string the caller passes in. The codes include ones that have no text of
// their own, which must give a fallback text.
TEST(MsgNames, TypeNamesOfATableOfCodes) {
  const struct {
    unsigned int code;
    const char* name;
  } cases[] = {
      {0, "MSG_ILLEGAL"},         {1, "HS_REGISTRATION"},        {8, "HS_CSPDOWN"},
      {9, "0x09_RESERVED"},       {15, "0x0F_RESERVED"},         {16, "BPA_TYPEMODELSERIAL"},
      {47, "BPA_SETFRAME"},       {48, "0x30_RESERVED"},         {49, "DCA_ATTNSUPPORT"},
      {75, "DCA_RISER_BIST"},     {77, "DCA_READRISERI2C"},      {80, "CSP_GETSMALINKINFO"},
      {92, "CSP_ACCESSSCOMREG"},  {121, "CSP_VERIFYLINKDATA"},   {127, "0x7F_RESERVED"},
      {128, "AH_VPORTDOWN"},      {135, "AD_MASTERDCAACTIVATED"}, {136, "0X88_RESERVED"},
      {143, "AB_STATUSASYNC"},    {157, "AC_RESETWARN"},         {158, "0X9E_RESERVED"},
      {160, "QV_INTERNAL"},       {165, "QV_MLTDOWNLOAD"},       {168, "QV_ORVEXIT"},
      {188, "QV_SWITCHPOWEROFF"}, {200, "0XC8_RESERVED"},        {223, "0XDF_RESERVED"},
      {224, "EXT_DEVICE_TABLE"},  {242, "EXT_CHANGE_UCODE"},     {243, "EXT_LIST_UCODE"},
      {244, "MSG_ILLEGAL"},       {255, "MSG_ILLEGAL"},
  };
  for (const auto& c : cases) {
    // Codes 244 and 255 give the same name as code 0, the fallback for types past the last named
    // one.
    EXPECT_STREQ(msgTypeName(c.code), c.name) << c.code;
    MSG m;
    m.hw.msgtype = static_cast<std::uint8_t>(c.code);
    EXPECT_STREQ(m.msgtypestr(), c.name) << c.code;
  }
  // Aliases share their codes.
  EXPECT_EQ(HS_VERSION, HS_RAW);
  EXPECT_EQ(ASYNCH_START, AH_VPORTDOWN);
  EXPECT_EQ(QV_NEWSWITCH, QV_MLTDOWNLOAD);
  // 244 distinct entries.
  std::set<std::string> names;
  // The set drops repeats, so two codes that came to share a name could lower the count. The
  // reserved names carry their code in the text and so stay distinct.
  for (unsigned code = 0; code < MAX_MSG_TYPES; ++code) names.insert(msgTypeName(code));
  EXPECT_EQ(names.size(), 244u);
}

TEST(MsgNames, QueueNames) {
  const char* expect[] = {" for OUTPUT_MSGQ", " for INIT_MSGQ",  " for RECOV_MSGQ",
                          " for ROUTE_MSGQ",  " for DIAGS_MSGQ", " for EXT_MSGQ",
                          " for SYS_MSGQ",    " for INPUT_MSGQ", " for COMM_MSGQ",
                          " for ILLEGAL MSGQ"};
  // Ids 0 to 8 are the named queues; 9 is the first id past them and gets the fallback.
  for (unsigned int q = 0; q < 10; ++q) EXPECT_STREQ(msgQidName(q), expect[q]);
  MSG m;
  m.hw.id = 12;
  EXPECT_STREQ(m.msgqidstr(), " for ILLEGAL MSGQ");
  // 255 is the largest value one byte can hold.
  m.hw.id = 255;
  EXPECT_STREQ(m.msgqidstr(), " for ILLEGAL MSGQ");
}

TEST(MsgNames, ReturnCodeAndStatusTexts) {
  std::string t;
  // One string serves all the calls, so a lookup has to replace the old text and not append to it.
  MSG_Err_String(0, t);
  EXPECT_EQ(t, "MSG Good");
  MSG_Err_String(9, t);
  EXPECT_EQ(t, "MSG has a Commun Construction or Decoding Error");
  MSG_Err_String(10, t);
  EXPECT_EQ(t, "MSG has a Pktlib parameters Error");
  // 10 is the last code with a text, so 11 checks the upper edge and -1 the lower one.
  MSG_Err_String(11, t);
  EXPECT_EQ(t, "MSG with unknown Error!!!");
  MSG_Err_String(-1, t);
  EXPECT_EQ(t, "MSG with unknown Error!!!");

  BPA_Err_String(0, t);
  EXPECT_EQ(t, "Successful BPA reply");
  BPA_Err_String(0x58, t);
  EXPECT_EQ(t, "BPA Error - BPA buffer full, rety command");
  BPA_Err_String(0x9C, t);
  EXPECT_EQ(t, "BPA Error - Command rejected, thermal sensors are being calibrated");
  BPA_Err_String(0x01, t);
  EXPECT_EQ(t, "ERROR BPA PACKET!!! Unknown error return code.");

  DCA_Err_String(0, t);
  EXPECT_EQ(t, "Good DCA packet");
  DCA_Err_String(3, t);
  EXPECT_EQ(t, "ERROR DCA PACKET!!! Unknown error return code.");

  CSP_Err_String(0, t);
  EXPECT_EQ(t, "Successful CSP command successful");
  // A nonzero status is not always an error: 8 has a success text of its own.
  CSP_Err_String(8, t);
  EXPECT_EQ(t, "ASYNC STATUS-  successful");
  CSP_Err_String(0xFF, t);
  EXPECT_EQ(t, "COMMAND BUSY - CSP Locked by another ZOV");
  // 5 and 19 have no text of their own, although the larger code 0xFF has one.
  CSP_Err_String(5, t);
  EXPECT_EQ(t, "ERROR CSP PACKET!!! Unknown error return code.");
  CSP_Err_String(19, t);
  EXPECT_EQ(t, "ERROR CSP PACKET!!! Unknown error return code.");
}
