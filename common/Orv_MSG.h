// The internal messages between tasks: `Orv_MSG` (the generic notification
// with a small parameter union), `FRU_MSG`, `SmaNeedRoutes_MSG`,
// `SwitchPowerOff_MSG` and the three diagnostic test requests; and the FRU
// record `fru_info`.
//
// They never go to the hardware server: a sender builds one, sets its type
// in the header and puts it on the receiver's queue; the receiver deletes
// it. Each derives directly from MSG, decodes nothing and dumps the base
// dump. Ownership and threads as for every message (MSG.h).
#pragma once

#include <list>
#include <memory>
#include <vector>

#include "MSG.h"
#include "MsgTypes.h"

enum MSSReasonCode : std::uint32_t {
  MASTER_TAKEOVER = 0,
  MSS_RESIGNATION = 1,
  SMA_LINK_DOWN = 2,
  SMA_DOWN = 3,
  CEC_DOWN = 4,
};

// One field-replaceable unit of a frame; ordered by uid, then fru.
struct fru_info {
  std::uint8_t uid = 0;  // cage or slot
  std::uint8_t fru = 0;
  std::uint32_t codelevel = 0;

  fru_info() = default;
  fru_info(unsigned char u, unsigned char f) : uid(u), fru(f), codelevel(0) {}
  bool operator<(const fru_info& o) const { return uid < o.uid || (uid == o.uid && fru < o.fru); }
  bool operator==(const fru_info& o) const {
    return uid == o.uid && fru == o.fru && codelevel == o.codelevel;
  }
};

class Orv_MSG : public MSG {
 public:
  // 12 bytes of parameters, zero after construction; a sender uses one view.
  union {
    struct {
      union {
        MSSReasonCode reason;
        std::uint32_t port;
      };
    };
    struct {
      std::uint16_t network;
      std::uint16_t plane;
    };
    struct {
      std::uint16_t epid;
      std::uint16_t old_scn;
      std::uint16_t new_scn;
    };
    struct {
      std::uint32_t index;
      std::uint32_t table;
      bool err_enable;
    };
    std::uint8_t params[12];
  };

  Orv_MSG();
};
static_assert(sizeof(Orv_MSG::params) == 12);

class FRU_MSG : public MSG {
 public:
  std::vector<fru_info> frutbl;
};

class SmaNeedRoutes_MSG : public MSG {
 public:
  std::list<loc_id_t> sma_list;  // adapter locations; owned by the message
};

class SwitchPowerOff_MSG : public MSG {};

// A diagnostic request on one link end.
class LinkVerTest_MSG : public MSG {
 public:
  loc_id_t location_id;
  std::uint32_t port = 0;
};

class LineContTest_MSG : public MSG {
 public:
  loc_id_t location_id;
  std::uint32_t port = 0;
};

class WrapTest_MSG : public MSG {
 public:
  loc_id_t location_id;
  std::uint32_t port = 0;
};

// A new internal notice of type `type` about `loc`, its header addressed
// to `queue`; every other header field 0. The caller owns it until it hands
// it to a queue.
template <class M = Orv_MSG>
std::unique_ptr<M> Notice(std::uint8_t type, loc_id_t loc = loc_id_t(), int queue = 0) {
  auto m = std::make_unique<M>();
  m->hw.msgtype = type;
  m->hw.id = static_cast<std::uint8_t>(queue);
  m->hw.loc = loc;
  return m;
}
