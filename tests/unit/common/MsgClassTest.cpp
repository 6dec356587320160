// The message classes: the factory, the family decodings and the small
// accessors of the leaf classes and records.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <typeindex>
#include <typeinfo>

#include "LogCapture.h"
#include "MsgTable.h"
#include "NewMSG.h"

namespace {

// Owns what the factory returns. The result is null for a code without a class, so check it before
// use.
std::unique_ptr<MSG> make(unsigned int code) {
  return std::unique_ptr<MSG>(NewMSG(static_cast<unsigned char>(code)));
}

}  // namespace

// Compares the exact dynamic class, so a family base where a leaf is expected fails, and so does
// the reverse. The rows hold std::type_index because std::type_info cannot be copied.
TEST(MsgFactory, YieldsTheClassOfEachFamily) {
  const struct {
    unsigned int code;
    std::type_index cls;
  } cases[] = {
      {1, typeid(HW_MSG)},
      {4, typeid(HW_MSG)},
      {128, typeid(HW_MSG)},
      {130, typeid(HW_MSG)},
      {16, typeid(BPA_MSG)},
      {47, typeid(BPA_MSG)},
      {18, typeid(ReadEEPROM_MSG)},
      {30, typeid(GetAvailableFRUs_MSG)},
      {46, typeid(GetFrame_MSG)},
      {49, typeid(AttnSupport_MSG)},
      {56, typeid(LedGetState_MSG)},
      {65, typeid(SwJtagRead_MSG)},
      {69, typeid(DcaWriteFsm_MSG)},
      {70, typeid(DCA_MSG)},
      {73, typeid(DCA_MSG)},
      {72, typeid(SwitchPowerStat_MSG)},
      {75, typeid(DcaRiserBist_MSG)},
      {80, typeid(GetSmaLinkInfo_MSG)},
      {88, typeid(CSP_MSG)},
      {96, typeid(CSP_MSG)},
      {116, typeid(CSP_MSG)},
      {92, typeid(SCOMRegister_MSG)},
      {93, typeid(GetCECMTMS_MSG)},
      {113, typeid(GetCspSysInfo_MSG)},
      {117, typeid(GetTraceLog_MSG)},
      {121, typeid(VerifyLinkData_MSG)},
      {131, typeid(SwChipAttn_MSG)},
      {135, typeid(MasterDCA_MSG)},
      {143, typeid(BPA_ASYNC_MSG)},
      {144, typeid(SmaConfigured_MSG)},
      {156, typeid(PreDownload_MSG)},
      {161, typeid(Orv_MSG)},
      {168, typeid(Orv_MSG)},
      {174, typeid(Orv_MSG)},
      {187, typeid(Orv_MSG)},
      {224, typeid(EXT_MSG)},
      {237, typeid(EXT_MSG)},
      {241, typeid(EXT_MSG)},
  };
  for (const auto& c : cases) {
    auto m = make(c.code);
    // This must be an ASSERT: applying typeid to a dereferenced null pointer throws
    // std::bad_typeid.
    ASSERT_TRUE(m) << c.code;
    EXPECT_EQ(std::type_index(typeid(*m)), c.cls) << c.code;
    // The unary plus yields a promoted value, so gtest binds its reference to a temporary and not
    // to the message field.
    EXPECT_EQ(+m->hw.msgtype, c.code);
  }
  // Family bases through their leaves.
  EXPECT_NE(dynamic_cast<CSP2_MSG*>(make(89).get()), nullptr);
  // The temporary from make() lives until the end of the statement, long enough for the cast and
  // the comparison.
  EXPECT_NE(dynamic_cast<DCA_ASYNC_MSG*>(make(133).get()), nullptr);
  EXPECT_NE(dynamic_cast<CSP_ASYNC_MSG*>(make(150).get()), nullptr);
}

TEST(MsgFactory, CodesWithoutClassGiveNullAndNoLine) {
  LogCapture log;
  const unsigned int none[] = {0,   5,   8,   15,  48,  57,  63,  76,  77,  78,  81,  122,
                               127, 136, 142, 157, 160, 173, 175, 182, 188, 223, 238, 239,
                               242, 243, 244, 255};
  for (unsigned int c : none) EXPECT_EQ(NewMSG(static_cast<unsigned char>(c)), nullptr) << c;
  EXPECT_TRUE(log.lines().empty());

  // A created object leaves its trace line.
  auto m = make(92);
  // The trace line names the code, not its number, and is the newest line because creating m is
  // the last thing logged.
  EXPECT_EQ(log.lines().back(), "TRACE: MSG *NewMSG (unsigned char)CSP_ACCESSSCOMREG");
}

TEST(MsgFactory, EveryCodeBuildsAndDestroysCleanly) {
  LogCapture log;  // keeps the trace lines off standard error
  // The counter is wider than unsigned char, so it can reach 256 and end the loop after the last
  // code.
  for (unsigned int c = 0; c < 256; ++c) {
    std::unique_ptr<MSG> m = make(c);
    // Dumping a freshly built object checks that dumpText copes with default field values before
    // any payload arrives.
    if (m) m->dumpText();
  }
}

// A default-constructed message generally has type 0, and the factory fills in the code:
// GetFrame_MSG has 0 here but 46 when NewMSG builds it. Code that constructs such a class directly
// must set the type itself.
TEST(MsgClasses, OnlyTheJtagReadConstructorSetsAType) {
  EXPECT_EQ(+SwJtagRead_MSG().hw.msgtype, 65);
  EXPECT_EQ(+SwJtagWrite_MSG().hw.msgtype, 0);
  EXPECT_EQ(+GetFrame_MSG().hw.msgtype, 0);
  EXPECT_EQ(+DCA_MSG().dca.cmd, 0x71);
  EXPECT_EQ(+CSP_MSG().csp.funcid, 0x80);
  CSP_ASYNC_MSG a;
  EXPECT_EQ(+a.attn.funcid, 0x80);
  EXPECT_EQ(+a.attn.status, 8);
  EXPECT_EQ(+a.attn.type, 5);
  EXPECT_EQ(+a.attn.event, 8);
  EXPECT_EQ(+a.attn.selectmode, 1);
}

TEST(MsgDecode, FamilyRules) {
  BPA_MSG bpa;
  bpa.Decode();
  EXPECT_EQ(bpa.returncode, 0);
  bpa.bpa.cmd = 0x21;
  bpa.Decode();
  EXPECT_EQ(bpa.returncode, 6);

  // status3 alone keeps the code; any of status2..status0 gives 8.
  DCA_MSG dca;
  dca.dca.status3 = 1;
  dca.Decode();
  EXPECT_EQ(dca.returncode, 0);
  // Each round sets one status field on a new object. A reused one would keep the 8 from the round
  // before, because Decode does not clear a code, and would hide a field that is ignored.
  for (int k = 0; k < 3; ++k) {
    DCA_MSG d;
    (k == 0 ? d.dca.status2 : k == 1 ? d.dca.status1 : d.dca.status0) = 4;
    d.Decode();
    EXPECT_EQ(d.returncode, 8) << k;
  }

  // Different nonzero status values all become return code 7, for the family base and for CSP2_MSG
  // alike.
  for (std::uint8_t s : {std::uint8_t{1}, std::uint8_t{0x0D}, std::uint8_t{0xFF}}) {
    CSP_MSG c;
    c.csp.status = s;
    c.Decode();
    EXPECT_EQ(c.returncode, 7);
    CSP2_MSG c2;
    c2.csp.status = s;
    c2.Decode();
    EXPECT_EQ(c2.returncode, 7);
  }

  // Decoding never clears a code already set.
  CSP_MSG keep;
  keep.returncode = 2;
  keep.Decode();
  EXPECT_EQ(keep.returncode, 2);

  // Asyncs turn their big-endian fields to host order; no code is set.
  CSP_ASYNC_MSG ca;
  // The payload gives each field a distinct value: bytes 8 and 9 hold seqnum 0x0102, bytes 16 to
  // 19 smaid, then prdchip, prdsig and fileid in four bytes each, and bytes 32 to 39 tod. Moving a
  // byte here breaks the checks below.
  const std::uint8_t raw[44] = {0x80, 0, 0, 0, 8, 5, 0, 0, 0x01, 0x02, 8, 0x10, 1, 0, 0, 0,
                                0x11, 0x22, 0x33, 0x44, 0, 0, 0, 5, 0, 0, 1, 0, 0, 0, 0, 9,
                                1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0};
  ASSERT_EQ(ca.setPayload(raw, sizeof(raw)), 0);
  ca.Decode();
  EXPECT_EQ(+ca.attn.seqnum, 0x0102);
  EXPECT_EQ(+ca.attn.smaid, 0x11223344u);
  EXPECT_EQ(+ca.attn.prdchip, 5u);
  EXPECT_EQ(+ca.attn.prdsig, 0x100u);
  EXPECT_EQ(+ca.attn.fileid, 9u);
  EXPECT_EQ(+ca.attn.tod, 0x0102030405060708ull);
  EXPECT_EQ(ca.returncode, 0);

  DCA_ASYNC_MSG da;
  // The last two bytes, 0x12 and 0x34, become seqno 0x1234 after decoding.
  const std::uint8_t head[6] = {'A', 1, 0, 3, 0x12, 0x34};
  ASSERT_EQ(da.setPayload(head, sizeof(head)), 0);
  da.Decode();
  EXPECT_EQ(+da.attn.seqno, 0x1234);
  EXPECT_EQ(da.returncode, 0);
}

TEST(MsgClasses, DcaScratchAccessors) {
  DCAscratch d;
  EXPECT_EQ(d.nw_pl, 0);
  EXPECT_EQ(d.switch_number, 0);
  EXPECT_EQ(d.epmask, 0);
  // The network is the high four bits and the plane the low four. From 0x25, setNetwork(3) gives
  // 0x35 and keeps plane 5; setPlane(0x12) keeps only the 2 and gives 0x32.
  d.nw_pl = 0x25;
  d.setNetwork(3);
  EXPECT_EQ(d.nw_pl, 0x35);
  d.setPlane(0x12);
  EXPECT_EQ(d.nw_pl, 0x32);
  EXPECT_EQ(d.getNetwork(), 3u);
  EXPECT_EQ(d.getPlane(), 2u);
  d.setNetwork(0x1F);  // bits above the fourth are lost
  EXPECT_EQ(d.nw_pl, 0xF2);

  // Numbers count from the top of a 16-bit mask: 0 is 0x8000 and 15 is 0x0001.
  d.markScn(0);
  EXPECT_EQ(d.epmask, 0x8000);
  EXPECT_TRUE(d.scnInUse(0));
  EXPECT_FALSE(d.scnInUse(15));
  d.markScn(15);
  EXPECT_EQ(d.epmask, 0x8001);
  d.markScn(16);  // out of range: nothing
  EXPECT_EQ(d.epmask, 0x8001);
  EXPECT_FALSE(d.scnInUse(40));

  EXPECT_EQ(d.portInd(4, 0), 0);
  EXPECT_EQ(d.portInd(7, 3), 15);
  // The results fit (first - 4) * 4 + second: 7 and 3 give 15, while 2 and 1 give -7. A first
  // argument below 4 is not clamped, so check the sign before using the result as an index.
  EXPECT_EQ(d.portInd(2, 1), -7);
}

TEST(MsgClasses, AdapterBitsAndLinkExtraction) {
  GetSmaLinkInfo_MSG li;
  // Devices count from the most significant bit, so device n is bit 31 - n.
  li.SMApresent = 1u << 29;      // device 2 = chip 0
  li.SMAfunctional = 1u << 31;   // device 0: no chip maps there but 8 and above
  EXPECT_TRUE(li.isPresent(0));
  EXPECT_FALSE(li.isPresent(1));
  EXPECT_TRUE(li.isFunctional(8));
  EXPECT_FALSE(li.isFunctional(0));

  SmaLinkInfo e;
  // Bit 57 must turn link0Timing on, while the neighbouring bit 58 in mac1a must leave link1Timing
  // off. The adapter's location word starts at bit 20.
  e.mac0a = (1ull << 57) | (static_cast<std::uint64_t>(loc_id_t::make(7, 0x50, 0, SMA).word) << 20);
  e.mac1a = 1ull << 58;
  // The neighbour's port starts at bit 33, above the 32-bit location word, so 5 is read back as
  // port0_nbr_port.
  e.mac0status = (5ull << 33) | loc_id_t::make(9, 0x50, 2, SMA).word;
  e.mac1status = (2ull << 33) | loc_id_t::make(9, 0x05, 1, BPA).word;
  // The two words are opposites: the low 24 bits alone give link enable 1 and port enable 0, and
  // bit 24 alone gives link enable 0 and port enable 1.
  e.link0status = 0x00ffffff;
  e.link1status = 0x01000000;
  // The upper half, 0xABCD, is the physical ID; its top four bits give network 0xA and the other
  // twelve give endpoint 0xBCD.
  e.physid = 0xABCD1234;
  li.smainfo.push_back(e);
  li.smainfo.push_back(SmaLinkInfo{});
  li.smainfo[1].mac1status = 77;

  SMAlink_t l;
  // Extract must leave device_num as the caller set it; the 42 is checked again below.
  l.device_num = 42;
  ASSERT_EQ(li.Extract(0, l), 0);
  EXPECT_TRUE(l.link0Timing);
  EXPECT_FALSE(l.link1Timing);
  EXPECT_EQ(l.SMAloc.frame(), 7u);
  EXPECT_EQ(l.SMAloc.uid(), 5u);  // adapter uid unpacked
  EXPECT_EQ(l.port0_nbr_loc.uid(), 5u);
  EXPECT_EQ(l.port0_nbr_loc.chip(), 2u);
  EXPECT_EQ(l.port1_nbr_loc.uid(), 5u);  // type 3 keeps its uid
  EXPECT_EQ(l.port1_nbr_loc.type(), 3u);
  EXPECT_EQ(l.port0_nbr_port, 5);
  EXPECT_EQ(l.port1_nbr_port, 2);
  EXPECT_EQ(l.port0_link_enable, 1);
  EXPECT_EQ(l.port0_port_enable, 0);
  EXPECT_EQ(l.port1_link_enable, 0);
  EXPECT_EQ(l.port1_port_enable, 1);
  EXPECT_EQ(l.physicalID_reg, 0xABCD);
  EXPECT_EQ(l.getEPid(), 0xBCDu);
  EXPECT_EQ(l.getNetwork(), 0xAu);
  EXPECT_EQ(l.device_num, 42u);
  EXPECT_EQ(li.Mac1Status(1), 77u);
  // Index 2 lies past the two entries. Mac1Status answers 0 for it, whereas Extract returns -1 and
  // logs an error.
  EXPECT_EQ(li.Mac1Status(2), 0u);

  LogCapture log;
  EXPECT_EQ(li.Extract(2, l), -1);
  EXPECT_TRUE(log.contains("ERROR: "));

  GetCspSysInfo_MSG si;
  si.stateInfo = 0xA0;
  // Chip 7 is device 13 here, which is bit 18 when counted from the top.
  si.adapter_ready = 1u << (31 - 13);  // chip 7
  EXPECT_TRUE(si.adapters_ready());
  EXPECT_FALSE(si.past_download_window());
  EXPECT_TRUE(si.csp_table_access());
  EXPECT_TRUE(si.isReady(7));
  EXPECT_FALSE(si.isReady(6));
}

TEST(MsgClasses, InternalMessages) {
  Orv_MSG o;
  EXPECT_EQ(o.reason, MASTER_TAKEOVER);
  EXPECT_EQ(o.port, 0u);
  EXPECT_EQ(o.network, 0);
  EXPECT_EQ(o.plane, 0);
  EXPECT_EQ(o.epid, 0);
  EXPECT_EQ(o.old_scn, 0);
  EXPECT_EQ(o.new_scn, 0);
  EXPECT_EQ(o.index, 0u);
  EXPECT_EQ(o.table, 0u);
  EXPECT_FALSE(o.err_enable);

  std::vector<fru_info> f = {fru_info(1, 2), fru_info(0, 5), fru_info(1, 1)};
  // Records order by the first constructor argument and then by the second, so (0, 5) comes before
  // (1, 1).
  std::sort(f.begin(), f.end());
  EXPECT_EQ(f[0], fru_info(0, 5));
  EXPECT_EQ(f[1], fru_info(1, 1));
  EXPECT_EQ(f[2], fru_info(1, 2));

  // Deleting through the base frees the list (the leak checker watches).
  auto* n = new SmaNeedRoutes_MSG;
  n->sma_list = {loc_id_t(1), loc_id_t(2), loc_id_t(3)};
  MSG* base = n;
  // This relies on a virtual destructor in MSG; without one, deleting the derived object through
  // base would be undefined.
  delete base;

  LinkVerTest_MSG lv;
  EXPECT_EQ(+lv.location_id.word, 0u);
}

// A type's copy is of the class its factory makes, so a second copy of an
// async is the same message as the first.
TEST(MsgTable, CopiesAreOfTheClassTheFactoryMakes) {
  // Counts the rows really compared, so the test cannot pass by skipping the whole table.
  int copied = 0;
  for (unsigned code = 0; code < MAX_MSG_TYPES; ++code) {
    const MsgTypeRow& row = msgTypeRow(code);
    // Rows that lack a factory or a copy function have nothing to compare.
    if (row.make == nullptr || row.copy == nullptr) continue;
    std::unique_ptr<MSG> made(row.make());
    std::unique_ptr<MSG> copy(row.copy(*made));
    ASSERT_NE(copy, nullptr) << row.name;
    EXPECT_EQ(std::type_index(typeid(*copy)), std::type_index(typeid(*made))) << row.name;
    ++copied;
  }
  EXPECT_GT(copied, 0);
  // An object of another class is not copied as this type.
  HW_MSG hw;
  // The copy function checks the class of its source and returns null on a mismatch, so callers
  // must test the result.
  EXPECT_EQ(msgTypeRow(AC_DOWNLOADEND).copy(hw), nullptr);
}
