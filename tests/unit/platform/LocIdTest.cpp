// The location word, the device kinds and the statuses that the device
// database shares with the daemon: the database's names are the daemon's
// own types, and every field's position and width and every enum value is
// the one of the layout below, written out here independently of the code.
#include <gtest/gtest.h>

#include <cstdint>
#include <type_traits>

#include "DevTypes.h"
#include "LocId.h"

namespace {

static_assert(std::is_same_v<devdb::loc_id_t, ::loc_id_t>);
static_assert(std::is_same_v<devdb::lnk_id_t, ::lnk_id_t>);
static_assert(std::is_same_v<devdb::dev_type_t, ::dev_type_t>);
static_assert(std::is_same_v<devdb::status_t, ::status_t>);
static_assert(sizeof(loc_id_t) == 4 && sizeof(lnk_id_t) == 8);

// Each field with all its bits set alone: the word it makes and what every
// getter reads back from it.
TEST(LocId, EveryFieldHasItsPlaceAndWidth) {
  const struct {
    const char* field;
    loc_id_t& (loc_id_t::*set)(std::uint32_t);
    std::uint32_t (loc_id_t::*get)() const;
    std::uint32_t word;  // the field's mask in place
  } fields[] = {
      {"chip", &loc_id_t::setChip, &loc_id_t::chip, 0x0000000f},
      {"uid", &loc_id_t::setUid, &loc_id_t::uid, 0x00000ff0},
      {"frame", &loc_id_t::setFrame, &loc_id_t::frame, 0x00fff000},
      {"type", &loc_id_t::setType, &loc_id_t::type, 0x0f000000},
      {"plane", &loc_id_t::setPlane, &loc_id_t::plane, 0x10000000},
      {"network", &loc_id_t::setNetwork, &loc_id_t::network, 0xe0000000},
  };
  for (const auto& f : fields) {
    loc_id_t l;
    (l.*f.set)(0xffffffff);
    EXPECT_EQ(l.word, f.word) << f.field;
    for (const auto& g : fields) {
      const std::uint32_t expected = g.get == f.get ? f.word >> __builtin_ctz(f.word) : 0;
      EXPECT_EQ((l.*g.get)(), expected) << f.field << " read as " << g.field;
    }
    // A setter changes its own field only.
    loc_id_t full(0xffffffff);
    (full.*f.set)(0);
    EXPECT_EQ(full.word, ~f.word) << f.field;
  }
  EXPECT_EQ(loc_id_t::make(0x123, 0x45, 6, BPA, 1, 5).word, 0xb3123456u);
  EXPECT_EQ(loc_id_t(0x00012340).cage(), 0x34u);
  EXPECT_EQ(loc_id_t::make(1, 2).str(), "f1-2");
  EXPECT_TRUE(loc_id_t::make(1, 2, 3, SMA, 1, 5).sameDevice(loc_id_t::make(1, 2, 3)));
  EXPECT_FALSE(loc_id_t::make(1, 2, 3).sameDevice(loc_id_t::make(1, 2, 4)));
}

TEST(LocId, DeviceKindsAndStatusesKeepTheirNumbers) {
  const std::uint32_t kinds[] = {NSB, SMA, ISB, BPA, DCA, CHASSIS, BOARD, RISER};
  for (std::uint32_t i = 0; i < 8; ++i) EXPECT_EQ(kinds[i], i);
  EXPECT_EQ(devdb::RISER, RISER);

  const struct {
    status_t status;
    std::uint32_t value;
  } statuses[] = {
      {NO_STATUS, 0},         {UNKNOWN, 1},          {POWERED_OFF, 2},
      {POWERED_ON, 3},        {RCVR_GOOD, 4},        {TIMING, 5},
      {INITIALIZED, 7},       {INITIALIZATION_FAILED, 8},
      {BAD_LOCATION_ID, 9},   {UNKNOWN_NEIGHBOR, 10}, {PROBABLY_DISABLED, 11},
      {KNOWN_DISABLED, 12},   {ERROR_DISABLED, 13},  {MISWIRED, 14},
      {DIAGNOSTIC, 15},       {WRAPPED, 16},         {UNREACHABLE_ON_SERVICE_NETWORK, 17},
      {BAD_SMA, 18},          {ERROR_THRESHOLD_REACHED, 19}, {UNFENCE_FAILED, 20},
      {NO_RISER, 21},         {UNKNOWN_DEVICE, 99},
  };
  for (const auto& s : statuses) EXPECT_EQ(static_cast<std::uint32_t>(s.status), s.value);
  EXPECT_EQ(devdb::UNKNOWN_DEVICE, UNKNOWN_DEVICE);
}

}  // namespace
