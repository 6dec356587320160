#include "ScriptTransport.h"

#include <algorithm>
#include <cstring>

#include "CSP_MSG.h"
#include "NewMSG.h"

namespace orvtest {

MSG* echoReply(const MSG& request) {
  MSG* r = NewMSG(request.hw.msgtype);
  if (r == nullptr) r = new CSP2_MSG;  // a type without a class of its own: a payload large enough
  r->hw = request.hw;
  std::size_t n = std::min(request.payloadCapacity(), r->payloadCapacity());
  std::memcpy(r->payloadBytes(), request.payloadBytes(), n);
  r->returncode = 0;
  return r;
}

}  // namespace orvtest
