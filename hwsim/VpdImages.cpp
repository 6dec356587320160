/*
 * Builds the VPD images of FRUs and adapters. An image starts from stored bytes if there are some,
 * otherwise from a default generated from its position, and its mark is applied to that copy. The
 * layouts are a short MTMS block, a 256-byte power image with a 16-bit sum at its end, and a
 * 256-byte keyword image made of tagged blocks. applyMark() finds the checksums by these layouts,
 * so a change in a builder has to be matched there. completeVpd() adds the FRU entries a model
 * lacks.
 */
#include "VpdImages.h"

#include <algorithm>
#include <cstdio>

namespace hwsim {

namespace {

constexpr std::uint8_t kFruTypeMtms = 0x00;
constexpr std::uint8_t kFruTypeBpd = 0x02;
constexpr std::uint8_t kFruTypeBpr = 0x03;
constexpr std::uint8_t kFruTypeBoard = 0x40;
constexpr std::uint8_t kFruTypeRiser = 0x41;
constexpr std::uint8_t kAdapterKey = 0xB0;  // stands for the FRU id in an adapter's values

// The bytes of the power image its checksum covers: offsets 0-36, 101-103,
// 108-131, 156-177 and 228-229.
bool covered(unsigned i) {
  return i <= 36 || (i >= 101 && i <= 103) || (i >= 108 && i <= 131) || (i >= 156 && i <= 177) ||
         (i >= 228 && i <= 229);
}

void put(std::vector<std::uint8_t>& img, std::size_t at, const std::string& text, std::size_t width) {
  for (std::size_t i = 0; i < width && i < text.size() && at + i < img.size(); ++i)
    img[at + i] = static_cast<std::uint8_t>(text[i]);
}

// Frame, cage, FRU and BPA in 8 hexadecimal digits: what makes each
// generated value its own.
std::string tagOf(unsigned frame, unsigned cage, unsigned key, unsigned side) {
  // Frame 1, cage 0xff, key 0x81, side 1 gives 001FF811. The digit positions matter: keywordOf()
  // takes the cage back from digits 3 and 4, and defaultImage() cuts off the side digit.
  char t[16];
  std::snprintf(t, sizeof t, "%03X%02X%02X%X", frame & 0xfff, cage & 0xff, key & 0xff, side & 0xf);
  return t;
}

bool isKeywordFru(std::uint8_t id) { return id == kFruBoard || (id >= kFruRiser && id <= kFruRiser + 15); }

std::vector<std::uint8_t> keywordOf(const std::string& ds, const std::string& tag, unsigned key) {
  char cc[8];
  std::snprintf(cc, sizeof cc, "%02X%02X", key & 0xff, static_cast<unsigned>(std::stoul(tag.substr(3, 2), nullptr, 16)));
  return keywordImage(ds, "P" + tag, "E" + tag, "F" + tag, "S" + tag, cc);
}

std::vector<std::uint8_t> defaultImage(const PowerFrame& f, const Fru& u, unsigned side) {
  const std::string tag = tagOf(f.number, u.cage, u.id, side);
  if (u.id == kFruMtms) return mtmsImage(u.cage == kBpcCage ? "ZB40-F01" : "ZS20-S01", tag.substr(0, 7));
  if (u.id == kFruBoard) return keywordOf("SWITCH BOARD", tag, u.id);
  if (u.id >= kFruRiser && u.id <= kFruRiser + 15) return keywordOf("RISER CARD", tag, u.id);
  char cc[8];
  // The values fill their fields exactly, with 4, 7, 10 and 11 characters. FRU 0x81 with tag
  // 001FF810 gets C810, 001FF81, EC001FF810 and SN001FF8100.
  std::snprintf(cc, sizeof cc, "C%02X%X", u.id, side & 0xf);
  return powerImage(cc, tag.substr(0, 7), "EC" + tag, "SN" + tag + "0");
}

// The mark applied to an image as it is read.
void applyMark(std::vector<std::uint8_t>& img, VpdMark mark, bool keyword) {
  if (mark == VpdMark::Good) return;
  if (img.empty()) img.assign(1, 0);
  if (mark == VpdMark::Blank) {
    img[0] = 0xFF;
    return;
  }
  if (img.size() < 256) return;  // an MTMS block has no checksum
  if (keyword) {
    // The byte after the end tag behind the keyword block.
    if (img[0] != 0x82) return;
    // Follows the blocks as keywordImage() lays them out: a 10-character description puts the 0x84
    // tag at 13. The XOR with a nonzero constant changes the checksum whatever it was. A stored
    // image without these tags passes unchanged.
    std::size_t q = 3u + img[1];
    if (q + 1 >= img.size() || img[q] != 0x84) return;
    std::size_t end = q + 3 + img[q + 1];
    if (end + 1 < img.size() && img[end] == 0x79) img[end + 1] = static_cast<std::uint8_t>(img[end + 1] ^ 0x5A);
    return;
  }
  unsigned masked = 0, all = 0;
  // Adds up the covered bytes and also all 254, then stores a value equal to neither, so the
  // checksum is wrong by either way of summing. Sums of 1000 and 1200 give 2201.
  for (unsigned i = 0; i < 254; ++i) {
    all += img[i];
    if (covered(i)) masked += img[i];
  }
  unsigned bad = (masked + all + 1) & 0xffff;
  while (bad == masked || bad == all) bad = (bad + 1) & 0xffff;
  img[254] = static_cast<std::uint8_t>(bad >> 8);
  img[255] = static_cast<std::uint8_t>(bad);
}

bool hasFru(const PowerFrame& f, unsigned cage, std::uint8_t id) {
  return std::any_of(f.frus.begin(), f.frus.end(), [&](const Fru& u) { return u.cage == cage && u.id == id; });
}

void addFru(PowerFrame& f, unsigned cage, std::uint8_t id, std::uint8_t type) {
  // An entry that is there already keeps its type, image and marks, so completing a model twice
  // adds nothing.
  if (hasFru(f, cage, id)) return;
  Fru u;
  u.cage = cage;
  u.id = id;
  u.type = type;
  f.frus.push_back(u);
}

}  // namespace

std::vector<std::uint8_t> mtmsImage(const std::string& typeModel, const std::string& serial) {
  std::vector<std::uint8_t> img(kMtmsImageSize, 0);
  put(img, 0, typeModel, 8);
  put(img, 8, serial, 7);
  return img;
}

std::vector<std::uint8_t> powerImage(const std::string& cc, const std::string& pn, const std::string& ec,
                                     const std::string& sn) {
  std::vector<std::uint8_t> img(256, 0);
  put(img, 1, cc, 4);
  put(img, 5, pn, 7);
  put(img, 12, ec, 10);
  put(img, 22, sn, 11);
  unsigned sum = 0;
  // The fields end at offset 32, inside the covered range. The 88 covered bytes add up to at most
  // 88 * 255 = 22440, which fits the two bytes, high byte first.
  for (unsigned i = 0; i < 254; ++i)
    if (covered(i)) sum += img[i];
  img[254] = static_cast<std::uint8_t>(sum >> 8);
  img[255] = static_cast<std::uint8_t>(sum);
  return img;
}

std::vector<std::uint8_t> keywordImage(const std::string& ds, const std::string& pn, const std::string& ec,
                                       const std::string& fn, const std::string& sn, const std::string& cc) {
  // Each turn rebuilds the image. The first ZZ record adds 4 to the length byte and 90 + 90 + 1 +
  // 66 in the record, 251 in all, which moves the checksum up by 5 modulo 256: 0x79 becomes 0x7E.
  for (unsigned pad = 0;; ++pad) {
    std::vector<std::uint8_t> img;
    const std::string d = ds.substr(0, 30);
    img.push_back(0x82);
    img.push_back(static_cast<std::uint8_t>(d.size()));
    img.push_back(0);
    img.insert(img.end(), d.begin(), d.end());
    std::vector<std::uint8_t> recs;
    auto rec = [&](const char* name, const std::string& v) {
      const std::string x = v.substr(0, 12);
      recs.push_back(static_cast<std::uint8_t>(name[0]));
      recs.push_back(static_cast<std::uint8_t>(name[1]));
      recs.push_back(static_cast<std::uint8_t>(x.size()));
      recs.insert(recs.end(), x.begin(), x.end());
    };
    rec("PN", pn);
    rec("EC", ec);
    rec("FN", fn);
    rec("SN", sn);
    rec("CC", cc.substr(0, 4));
    if (pad) rec("ZZ", std::string(1, static_cast<char>('A' + pad)));
    const std::size_t q = img.size();
    img.push_back(0x84);
    img.push_back(static_cast<std::uint8_t>(recs.size()));
    img.push_back(0);
    img.insert(img.end(), recs.begin(), recs.end());
    // Runs from the 0x84 tag to the last record, without the 0x79 behind them. A sum of 0x1234
    // gives 0xCC, and 0x34 + 0xCC is 0 modulo 256.
    unsigned sum = 0;
    for (std::size_t i = q; i < img.size(); ++i) sum += img[i];
    const auto chk = static_cast<std::uint8_t>((0u - sum) & 0xff);
    img.push_back(0x79);
    img.push_back(chk);
    // A checksum byte that reads as a tag would start a block of its own.
    if ((chk == 0x79 || chk == 0x82) && pad < 20) continue;
    // With the description cut at 30 characters and the values at 12, the blocks take at most 109
    // bytes. So this pads and never cuts, and the high length bytes can stay 0.
    img.resize(256, 0);
    return img;
  }
}

void completeVpd(ClusterModel& m) {
  for (PowerFrame& f : m.frames) {
    addFru(f, kBpcCage, kFruMtms, kFruTypeMtms);
    for (std::uint8_t id : {0x81, 0x82, 0x83}) addFru(f, kBpcCage, id, kFruTypeBpd);
    for (std::uint8_t id : {0x88, 0x89, 0x8A}) addFru(f, kBpcCage, id, kFruTypeBpr);
  }
  for (const SwitchBoard& s : m.switches) {
    PowerFrame* f = m.frame(s.frame);
    if (!f) continue;
    addFru(*f, s.cage, kFruMtms, kFruTypeMtms);
    addFru(*f, s.cage, kFruDca2, kFruTypeSwitchDca);
    addFru(*f, s.cage, kFruBoard, kFruTypeBoard);
    // Each riser position gets an entry, fitted or not. vpdFruPresent() looks at the board's
    // current mask, so swapping a riser needs no change to this list.
    for (unsigned r = 0; r < kRisersPerBoard; ++r)
      addFru(*f, s.cage, static_cast<std::uint8_t>(kFruRiser + r), kFruTypeRiser);
  }
}

bool vpdFruPresent(const ClusterModel& m, const PowerFrame& f, const Fru& u) {
  if (u.id < kFruRiser || u.id > kFruRiser + 15) return true;
  const SwitchBoard* b = m.switchAt(f.number, u.cage);
  // The id kFruRiser + 3 tests 0x0008. Where the cage has no switch board there is no mask to ask,
  // and the FRU counts as present.
  return !b || (b->risers & (1u << (u.id - kFruRiser))) != 0;
}

std::vector<std::uint8_t> fruImage(const PowerFrame& f, const Fru& u, unsigned bpa) {
  // bpa matters just for FRUs in the BPA's cage. A second BPA without an image of its own falls
  // back on the first one's bytes, but still under its own mark.
  const bool second = bpa == 1 && u.cage == kBpcCage;
  std::vector<std::uint8_t> img = second && !u.eeprom2.empty() ? u.eeprom2 : u.eeprom;
  if (img.empty()) img = defaultImage(f, u, second ? 1 : 0);
  applyMark(img, second ? u.mark2 : u.mark, isKeywordFru(u.id));
  return img;
}

std::vector<std::uint8_t> adapterImage(const Cec& c, unsigned chip) {
  const Adapter& a = c.adapters[chip % kAdaptersPerCec];
  std::vector<std::uint8_t> img = a.vpd;
  if (img.empty()) img = keywordOf("SWITCH NETWORK ADAPTER", tagOf(c.frame, c.cage, kAdapterKey + chip, 0), kAdapterKey + chip);
  // Brought to 256 bytes before the mark, since applyMark() leaves the checksum of anything
  // shorter alone.
  img.resize(256, 0);
  applyMark(img, a.vpdMark, true);
  return img;
}

}  // namespace hwsim
