// The bring-up context.
#include "InitContext.h"

#include "MsgTypes.h"
#include "PktLib.h"

InitContext::InitContext(PktLib& initPkt) : pkt(initPkt), CS(::CS), SS(::SS), MSSlist(::MSSlist) {}

InitContext::InitContext(Fresh)
    : ownPkt_(std::make_unique<PktLib>(INIT_MSGQ)), pkt(*ownPkt_), CS(::CS), SS(::SS), MSSlist(::MSSlist) {
  devDB.clearTables();
  EPmap.clearMap();
  MSSlist.clear();
}

InitContext::~InitContext() = default;
