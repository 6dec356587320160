// The VPD the simulated FRUs hold: the FRUs a generated frame lists, the
// image formats with their checksums, each BPA's own images, pulled risers,
// and images marked blank or broken and restored.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <variant>

#include "VpdImages.h"
#include "Wiring.h"

using namespace hwsim;

namespace {

using Bytes = std::vector<std::uint8_t>;

// One board, one CEC and one plane keep the model small, and two BPAs per frame let the image
// tests ask for index 1 as well as 0. If generation fails, the variant holds no ClusterModel and
// std::get throws, which fails the calling test.
ClusterModel generated() {
  GenerateOptions o;
  o.nsbs = 1;
  o.cecs = 1;
  o.planes = 1;
  o.bpasPerFrame = 2;
  auto m = generateCluster(o);
  return std::get<ClusterModel>(m);
}

// Returns a reference into the frame's own list, so a mark set through it changes the model that
// fruImage reads. A missing FRU throws and ends the test.
Fru& fru(PowerFrame& f, unsigned cage, std::uint8_t id) {
  for (Fru& u : f.frus)
    if (u.cage == cage && u.id == id) return u;
  throw std::runtime_error("no FRU");
}

// Sums bytes 0 to 253, or with all false just the listed ranges; bytes 254 and 255 hold the
// checksum itself and stay out. Even 254 bytes of 0xff give 64770, so the sum fits the two stored
// bytes without wrapping.
unsigned powerSum(const Bytes& b, bool all) {
  unsigned s = 0;
  for (unsigned i = 0; i < 254; ++i)
    if (all || i <= 36 || (i >= 101 && i <= 103) || (i >= 108 && i <= 131) || (i >= 156 && i <= 177) ||
        (i >= 228 && i <= 229))
      s += b[i];
  return s;
}
// The high byte comes first: 0x12 then 0x34 reads as 0x1234.
unsigned stored(const Bytes& b) { return b[254] * 256u + b[255]; }

// The checksum byte of a keyword image and the one its block asks for.
std::pair<unsigned, unsigned> keywordSums(const Bytes& b) {
  // Each block is a tag, a two-byte length and its data, and only the low length byte is read.
  // With b[1] = 16 the second block starts at 19; if b[20] is 32, it ends before 54, where the end
  // tag must stand.
  std::size_t q = 3 + b[1], end = q + 3 + b[q + 1];
  unsigned s = 0;
  for (std::size_t i = q; i < end; ++i) s += b[i];
  EXPECT_EQ(b[end], 0x79);
  // The checksum brings the block's byte sum to zero modulo 256: a sum of 0x1234 asks for 0xcc.
  return {b[end + 1], (0u - s) & 0xff};
}

TEST(VpdImages, AGeneratedFrameListsEveryFruThatHoldsVpd) {
  ClusterModel m = generated();
  const SwitchBoard& s = m.switches.front();
  PowerFrame& f = *m.frame(s.frame);
  std::set<std::pair<unsigned, unsigned>> have;
  for (const Fru& u : f.frus) have.insert({u.cage, u.id});
  for (unsigned id : {0x01, 0x80, 0x81, 0x82, 0x83, 0x88, 0x89, 0x8A}) EXPECT_TRUE(have.count({0xff, id})) << id;
  for (unsigned id : {0x01, 0x90, 0x91, 0xE8}) EXPECT_TRUE(have.count({s.cage, id})) << id;
  // Riser r has id 0xA0 + r, so riser 5 is 0xA5.
  for (unsigned r = 0; r < 16; ++r) EXPECT_TRUE(have.count({s.cage, 0xA0 + r})) << r;
  EXPECT_EQ(fru(f, s.cage, 0x91).type, kFruTypeSwitchDca) << "start-up takes it for a switch DCA";
}

TEST(VpdImages, ImagesCarryTheirChecksumsAndDistinctValues) {
  ClusterModel m = generated();
  const SwitchBoard& s = m.switches.front();
  PowerFrame& f = *m.frame(s.frame);
  const Bytes dca1 = fruImage(f, fru(f, s.cage, 0x90), 0), dca2 = fruImage(f, fru(f, s.cage, 0x91), 0);
  ASSERT_EQ(dca1.size(), 256u);
  EXPECT_EQ(stored(dca1), powerSum(dca1, false));
  EXPECT_NE(Bytes(dca1.begin() + 1, dca1.begin() + 33), Bytes(dca2.begin() + 1, dca2.begin() + 33));
  const Bytes board = fruImage(f, fru(f, s.cage, 0xE8), 0);
  auto [byte, want] = keywordSums(board);
  EXPECT_EQ(byte, want);
  EXPECT_EQ(fruImage(f, fru(f, s.cage, 0x01), 0).size(), kMtmsImageSize);
  const Bytes adapter = adapterImage(m.cecs.front(), 0);
  ASSERT_EQ(adapter.size(), 256u);
  EXPECT_EQ(adapter[0], 0x82);
  EXPECT_NE(adapter, adapterImage(m.cecs.front(), 1));
  // Each BPA of the frame answers its own images.
  const Fru& bpc = fru(f, 0xff, 0x80);
  EXPECT_NE(fruImage(f, bpc, 0), fruImage(f, bpc, 1));
  EXPECT_EQ(fruImage(f, fru(f, s.cage, 0x90), 1), dca1) << "a cage's FRUs are the same through either port";
}

TEST(VpdImages, MarksApplyAtReadTimeAndAreTakenBack) {
  ClusterModel m = generated();
  const SwitchBoard& s = m.switches.front();
  PowerFrame& f = *m.frame(s.frame);
  Fru& dca = fru(f, s.cage, 0x91);
  Fru& riser = fru(f, s.cage, 0xA4);
  const Bytes good = fruImage(f, dca, 0), goodRiser = fruImage(f, riser, 0);

  dca.mark = VpdMark::BadChecksum;
  Bytes bad = fruImage(f, dca, 0);
  EXPECT_NE(stored(bad), powerSum(bad, false));
  // Neither way of summing may match, or a reader using the other one would still accept the
  // image.
  EXPECT_NE(stored(bad), powerSum(bad, true));
  EXPECT_EQ(Bytes(bad.begin(), bad.begin() + 254), Bytes(good.begin(), good.begin() + 254)) << "fields intact";
  riser.mark = VpdMark::BadChecksum;
  auto [byte, want] = keywordSums(fruImage(f, riser, 0));
  EXPECT_NE(byte, want);
  riser.mark = VpdMark::Blank;
  EXPECT_EQ(fruImage(f, riser, 0)[0], 0xFF);
  // Marks leave the underlying data alone, so setting Good must bring back the identical bytes.
  riser.mark = dca.mark = VpdMark::Good;
  EXPECT_EQ(fruImage(f, dca, 0), good);
  EXPECT_EQ(fruImage(f, riser, 0), goodRiser);

  Fru& bpc = fru(f, 0xff, 0x80);
  // mark2 affects the image read through BPA index 1 and leaves index 0 as it was.
  bpc.mark2 = VpdMark::Blank;
  EXPECT_EQ(fruImage(f, bpc, 1)[0], 0xFF) << "the second BPA's image";
  EXPECT_NE(fruImage(f, bpc, 0)[0], 0xFF) << "the first BPA's stays";

  Cec& c = m.cecs.front();
  c.adapters[0].vpdMark = VpdMark::Blank;
  EXPECT_EQ(adapterImage(c, 0)[0], 0xFF);
}

TEST(VpdImages, APulledRiserIsNotThere) {
  ClusterModel m = generated();
  SwitchBoard& s = m.switches.front();
  PowerFrame& f = *m.frame(s.frame);
  EXPECT_TRUE(vpdFruPresent(m, f, fru(f, s.cage, 0xA5)));
  // Clearing bit 5 removes riser 5 alone. Its entry stays in the frame's list, since fru() must
  // still find it below, so presence is decided by vpdFruPresent and not by the list.
  s.risers = static_cast<std::uint16_t>(s.risers & ~(1u << 5));
  EXPECT_FALSE(vpdFruPresent(m, f, fru(f, s.cage, 0xA5)));
  EXPECT_TRUE(vpdFruPresent(m, f, fru(f, s.cage, 0xA4)));
  EXPECT_TRUE(vpdFruPresent(m, f, fru(f, s.cage, 0x90)));
}

}  // namespace
