// The bring-up context.
#include "InitContext.h"

#include "MsgTypes.h"
#include "PktLib.h"

InitContext::InitContext(PktLib& initPkt, SharedTables& shared) : pkt(initPkt), tables(shared) {}

// The owned objects are declared before the references in the class, so they exist by the time pkt
// and tables bind to them.
InitContext::InitContext(Fresh, Transport& link)
    : ownPkt_(std::make_unique<PktLib>(INIT_MSGQ, link)),
      ownTables_(std::make_unique<SharedTables>()),
      pkt(*ownPkt_),
      tables(*ownTables_) {
  devDB.clearTables();
  EPmap.clearMap();
}

InitContext::~InitContext() = default;
