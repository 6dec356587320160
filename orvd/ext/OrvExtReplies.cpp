// OrvExt, part two: the messages taken off EXT_MSGQ. Each is written to the
// client stamped in it (socket and serial) as the message's own 70-byte
// header, whose hw.length gives what follows, then its trailing fields:
//
//   QV_ORVEXIT, BPA_POWEROFFBOUNDRY, BPA_POWERONBOUNDRY,
//   EXT_LINK_TEST .. EXT_CANCEL_WRAP           4: returncode
//   DCA_ATTNSUPPORT, DCA_ATTNLIST, DCA_LEDSUPPORT  8: returncode, status
//   DCA_ATTNSETSTATE, DCA_ATTNGETSTATE,
//   DCA_LEDSETSTATE, DCA_LEDGETSTATE            9: returncode, status, state
//   DCA_LEDLIST                               124: returncode, status, 116
//                                                  bytes of the location list
//   the power-environment readings             collected; the fifth writes
//                                                  22 bytes and no return code
//   any other type                             nothing
//
// The DCA status is packet bytes 11-14 as they stand. A reply whose client
// has gone (no open connection with its socket and serial), or that names
// none (another console's copy), is written nowhere: each part is traced as
// a failed write.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>

#include "BPA_MSG.h"
#include "DCA_MSG.h"
#include "MSG.h"
#include "MsgTypes.h"
#include "OrvEndian.h"
#include "OrvExt.h"

namespace {

constexpr char kLoopFn[] = "OrvExt::startServer";
constexpr std::size_t kLocationsSize = 116;

enum class DcaTail { None, State, Locations };

struct DcaReply {
  const char* name;
  DcaTail tail;
};

// DCA_ATTNSUPPORT (49) .. DCA_LEDGETSTATE (56).
constexpr DcaReply kDcaReplies[] = {
    {"DCA_ATTNSUPPORT", DcaTail::None},   {"DCA_ATTNLIST", DcaTail::None},
    {"DCA_ATTNSETSTATE", DcaTail::State}, {"DCA_ATTNGETSTATE", DcaTail::State},
    {"DCA_LEDSUPPORT", DcaTail::None},    {"DCA_LEDLIST", DcaTail::Locations},
    {"DCA_LEDSETSTATE", DcaTail::State},  {"DCA_LEDGETSTATE", DcaTail::State},
};
static_assert(std::size(kDcaReplies) == DCA_LEDGETSTATE - DCA_ATTNSUPPORT + 1);

std::uint8_t dcaState(const MSG& m) {
  if (auto* s = dynamic_cast<const AttnSetState_MSG*>(&m)) return s->state;
  if (auto* s = dynamic_cast<const AttnGetState_MSG*>(&m)) return s->state;
  if (auto* s = dynamic_cast<const LedSetState_MSG*>(&m)) return s->state;
  if (auto* s = dynamic_cast<const LedGetState_MSG*>(&m)) return s->state;
  return 0;
}

}  // namespace

ConnectionRecord* OrvExt::clientOf(const MSG& m) {
  if (m.clientfd < 0) return nullptr;
  const auto serial = static_cast<std::uint32_t>(m.user1);
  for (ConnectionRecord& c : connection_list)
    if (c.fd == m.clientfd && c.serial == serial) return &c;
  tr.line(kLoopFn, "%s no open connection fd = %d serial %u for %s, dropped", kLoopFn, m.clientfd, serial,
            m.msgtypestr());
  return nullptr;
}

bool OrvExt::put(ConnectionRecord* c, const void* data, int n, const char* text) {
  if (c != nullptr && ext_server.reply(*c, data, n) == n) return true;
  tr.line(kLoopFn, text, kLoopFn);
  return false;
}

bool OrvExt::putHeader(ConnectionRecord* c, MSG& m, const char* text) {
  std::uint8_t image[MSG_IMAGE_SIZE];
  m.getImage(image);
  return put(c, image, static_cast<int>(sizeof image), text);
}

bool OrvExt::processQueued(MSG* msg) {
  std::unique_ptr<MSG> m(msg);
  const std::uint8_t type = m->hw.msgtype;
  tr.line(kLoopFn, "%s Got a message %d, %s from message Q and rc = %d", kLoopFn, type, m->msgtypestr(),
            m->GetRet());
  ConnectionRecord* c = clientOf(*m);
  std::uint8_t rc[4];
  auto putRc = [&](const char* text) {
    orv::putLe32(rc, static_cast<std::uint32_t>(m->returncode));
    put(c, rc, 4, text);
  };

  switch (type) {
    case QV_ORVEXIT:
      m->hw.length = 4;
      putHeader(c, *m, "%s wrote error for QV_ORVEXIT durling process msgQ");
      putRc("%s wrote error for QV_ORVEXIT durling process msgQ");
      if (c != nullptr && !c->waitingForRoom) ext_server.flush(*c);
      return true;
    case BPA_POWEROFFBOUNDRY:
      m->hw.length = 4;
      putHeader(c, *m, "%s wrote error for BPA_POWEROFFBOUNDRY durling process msgQ");
      if (m->returncode != 0) tr.line(kLoopFn, "%s Bad return code from BPA_POWEROFFBOUNDRY", kLoopFn);
      putRc("%s wrote error durling process msg POWEROFFBOUNDRY");
      break;
    case BPA_POWERONBOUNDRY:
    case EXT_LINK_TEST:
    case EXT_LINE_TEST:
    case EXT_TOOL_TEST:
    case EXT_CABLE_TEST:
    case EXT_ADAPTER_TEST:
    case EXT_RISER_TEST:
    case EXT_START_WRAP:
    case EXT_CANCEL_WRAP:
      m->hw.length = 4;
      putHeader(c, *m, "%s wrote error for header message durling process msgQ");
      putRc("%s wrote error durling process msgQ");
      break;
    case BPA_READVOLTAGECURRENT:
    case BPA_READVOLTAGEVOLTS:
    case BPA_GETENVIRONMENTAL:
      writePowerEnv(c, *m);
      break;
    default:
      if (type >= DCA_ATTNSUPPORT && type <= DCA_LEDGETSTATE) writeDcaReply(c, *m);
      break;
  }
  if (c != nullptr && !c->waitingForRoom) ext_server.flush(*c);
  return false;
}

void OrvExt::writeDcaReply(ConnectionRecord* c, MSG& m) {
  const DcaReply& kind = kDcaReplies[m.hw.msgtype - DCA_ATTNSUPPORT];
  const std::string name = kind.name;
  auto text = [&](const char* part) { return "%s wrote error for " + std::string(part) + name; };

  std::uint8_t status[4] = {0, 0, 0, 0};  // packet bytes 11-14
  if (auto* d = dynamic_cast<const DCA_MSG*>(&m)) {
    status[0] = d->dca.status3;
    status[1] = d->dca.status2;
    status[2] = d->dca.status1;
    status[3] = d->dca.status0;
  }
  m.hw.length = kind.tail == DcaTail::None ? 8 : kind.tail == DcaTail::State ? 9 : 8 + kLocationsSize;
  std::uint8_t rc[4];
  orv::putLe32(rc, static_cast<std::uint32_t>(m.returncode));

  putHeader(c, m, text("header message ").c_str());
  put(c, rc, 4, text("returncode in message ").c_str());
  put(c, status, 4, text("status in message ").c_str());
  if (kind.tail == DcaTail::State) {
    const std::uint8_t state = dcaState(m);
    put(c, &state, 1, text("state in message ").c_str());
  } else if (kind.tail == DcaTail::Locations) {
    // The first 116 characters; a shorter text is ended by a zero byte and
    // the rest is zero.
    std::uint8_t field[kLocationsSize] = {};
    if (auto* l = dynamic_cast<const LedList_MSG*>(&m))
      std::memcpy(field, l->locations.data(), std::min(l->locations.size(), kLocationsSize));
    put(c, field, static_cast<int>(kLocationsSize), text("locations in message ").c_str());
  }
}

void OrvExt::writePowerEnv(ConnectionRecord* c, MSG& m) {
  // Another console's copies (no client) and readings whose client has
  // gone take no part in any collection.
  auto* reading = dynamic_cast<const BPA_MSG*>(&m);
  if (c == nullptr || reading == nullptr) return;
  PowerEnvironment::Reply reply;
  if (!powerEnv.add(*reading, reply)) return;
  // The header of the last reading to arrive, with the first failed
  // reading's code.
  m.hw.length = PowerEnvironment::kSize;
  m.returncode = reply.returncode;
  putHeader(c, m, "%s wrote error for header message when process power ENV");
  put(c, reply.data.data(), static_cast<int>(PowerEnvironment::kSize), "%s wrote error for data when process power ENV");
}
