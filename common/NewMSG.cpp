/*
 * Looks up the maker for a type code, then stamps that code on the new message.
 */
#include "NewMSG.h"

#include "MsgTable.h"
#include "OrvLog.h"

MSG* NewMSG(unsigned char type) {
  auto make = msgTypeRow(type).make;
  if (make == nullptr) return nullptr;
  MSG* m = make();
  m->hw.msgtype = type;
  orvTrace(std::string("MSG *NewMSG (unsigned char)") + msgTypeName(type));
  return m;
}
