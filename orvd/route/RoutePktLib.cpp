/*
 * Hands out one function-local static packet library, constructed on first call.
 */
#include "RoutePktLib.h"

#include "MsgTypes.h"
#include "PktLib.h"

PktLib& pktRt() {
  static PktLib lib(ROUTE_MSGQ);
  return lib;
}
