// The CEC object's adapter microcode download: images refused before
// anything is sent, the window tagged 0x30, the image written into table 8
// in 128 pieces, the close sent on the 128th good write and the window
// ended, the level taken at the close; a failed write gives the window back.
#include "CSPInit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "AdapterFixture.h"
#include "QelEnv.h"
#include "TestSupport.h"
#include "UcodeUpdate.h"

namespace {

using namespace adaptertest;
using Bytes = std::vector<std::uint8_t>;

// The cases play the service processor: they take the queued messages with sent(), check them and
// answer by calling the handlers. The download is driven through writeAdapterUcode(), the grant,
// the write replies and the close, in that order.
class CSPInitUcode : public AdapterTest {
 protected:
  void SetUp() override {
    AdapterTest::SetUp();
    // The level "x" serves just to learn the image directory, which must exist before writeImage()
    // can put a file there.
    std::filesystem::create_directories(std::filesystem::path(UcodeUpdate::imageFile("x")).parent_path());
  }
  // The CEC object of frame 11 cage `cage`, IPL-ready in the CEC state
  // table, as the init core makes one for a download.
  CSPInit cec(unsigned cage) {
    const loc_id_t l = sma(11, cage, 0);
    tables.cecs.addCec(l);
    tables.cecs.changeCecState(l, CecState::IPL_READY);
    CSPInit c(context, 0, 0, SMA, 11, cage);
    c.usage_tag = CSPInit::UCODE_DOWNLOAD;
    return c;
  }
  // An image of `size` bytes whose table part counts up from its byte 600.
  static Bytes image(std::size_t size = CSPInit::kUcodeFileBytes) {
    Bytes b(size);
    // Each byte step adds 13/8, so 1024 bytes further on the value is 1664 higher, which is 128
    // modulo 256. Neighbouring pieces therefore differ in every byte, and a piece taken from one
    // place too far would show.
    for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>((i * 13) >> 3);
    return b;
  }
  static void writeImage(const std::string& level, const Bytes& bytes) {
    orvtest::writeFile(UcodeUpdate::imageFile(level), std::string(bytes.begin(), bytes.end()));
  }
  static std::string initLog() { return orvtest::readFile(qel::qelPath("/var/qel/log/ORV_Init.log")); }
  // The CEC object after a granted microcode window; the open and the 128
  // writes taken off the output queue into `out`.
  void granted(CSPInit& c, const std::string& level, std::vector<std::unique_ptr<MSG>>& out) {
    // An ASSERT leaves just this helper and not the test that called it, so the callers check the
    // size of `out` before they index into it.
    ASSERT_EQ(c.writeAdapterUcode(level), 0);
    auto ask = sent();
    ASSERT_EQ(ask.size(), 1u);
    EXPECT_EQ(ask[0]->hw.msgtype, CSP_BEGINDOWNLOAD);
    EXPECT_EQ(ask[0]->hw.user1, 0x30);
    // The grant carries the same tag 0x30 as the request. With tag 0 the object would read its MP
    // flags and microcode level instead of writing the image.
    auto grant = reply<CspBeginDownload_MSG>(c.locid, 0x30);
    c.CspBeginDownloadResp(&grant);
    out = sent();
  }
  static WriteTableEntries_MSG writeReply(const CSPInit& c, int rc = 0) {
    auto w = reply<WriteTableEntries_MSG>(c.locid, 0, rc, rc == 0 ? 0 : 3);
    w.fileid = 8;
    return w;
  }
};

TEST_F(CSPInitUcode, AnImageThatIsMissingShortOrNoFileIsRefusedBeforeAnythingIsSent) {
  writeImage("SHORT", image(1000));
  writeImage("ALMOST", image(CSPInit::kUcodeFileBytes - 1));
  std::filesystem::create_directories(UcodeUpdate::imageFile("FOLDER"));
  // The names cover no file, a file far too short, one a single byte short, a directory in place
  // of a file, and two names that are no plain level. In each round the refusal must leave no
  // window, no buffer and no awaited reply behind.
  for (const char* level : {"MISSING", "SHORT", "ALMOST", "FOLDER", "../x", ""}) {
    SCOPED_TRACE(level);
    CSPInit c = cec(1);
    EXPECT_EQ(c.writeAdapterUcode(level), -1);
    EXPECT_TRUE(sent().empty());
    EXPECT_FALSE(c.downloadWindowOpened);
    EXPECT_EQ(c.buffer, nullptr);
    EXPECT_EQ(tables.cecs.getWindowUseCount(c.locid), 0);
    EXPECT_FALSE(c.OutstandingAcks());
  }
}

TEST_F(CSPInitUcode, TheImageGoesIntoTable8AndItsLevelIsTheCecsAtTheClose) {
  const Bytes img = image(CSPInit::kUcodeFileBytes + 100);  // a longer file is fine
  writeImage("LVL00001", img);
  CSPInit c = cec(2);
  tables.cecs.changePendingLevel(c.locid, "LVL00001");
  // Two records are written so that the close can be seen to drop the line for cage 2 and keep the
  // one for cage 3.
  UcodeUpdate::ucodeWrite({{11, 2, "LVL00001"}, {11, 3, "LVL00002"}});
  // If 99 were carried over, the count would reach 128 after 29 writes and the close would go out
  // far too early, so a new download has to start from 0.
  c.UcodeTableWriteCounts = 99;  // an earlier download's counts
  std::vector<std::unique_ptr<MSG>> out;
  granted(c, "LVL00001", out);
  EXPECT_EQ(c.UcodeTableWriteCounts, 0);
  EXPECT_EQ(tables.cecs.getWindowUseCount(c.locid), 1);
  ASSERT_EQ(out.size(), 129u) << "one open and 128 writes, nothing read";
  EXPECT_EQ(out[0]->hw.msgtype, CSP_OPENWRITETABLE);
  // Table 8, offset 0, 0x20000 bytes, open mode 0xc1.
  EXPECT_EQ(data(*out[0]), (Bytes{0, 0, 0, 8, 0, 0, 0, 0, 0, 2, 0, 0, 0xc1}));
  for (int k = 0; k < 128; ++k) {
    const MSG& w = *out[static_cast<std::size_t>(k) + 1];
    ASSERT_EQ(w.hw.msgtype, CSP_WRITETBL) << k;
    Bytes d = data(w);
    ASSERT_GE(d.size(), 1024u) << k;
    // Piece k goes to offset k * 1024, sent most significant byte first. The last one, k = 127, is
    // at 130048 = 0x1fc00, giving the bytes 0, 0x01, 0xfc, 0.
    const std::uint32_t at = static_cast<std::uint32_t>(k) * 1024;
    EXPECT_EQ(Bytes(d.begin() + 4, d.begin() + 8), (Bytes{0, static_cast<std::uint8_t>(at >> 16),
                                                          static_cast<std::uint8_t>(at >> 8), 0}))
        << "the piece's table offset, piece " << k;
    // The table part begins at byte 600 of the image file, so file position and table offset
    // differ by 600: piece 0 is file bytes 600 to 1623.
    EXPECT_EQ(Bytes(d.end() - 1024, d.end()), Bytes(img.begin() + 600 + at, img.begin() + 600 + at + 1024)) << k;
  }

  auto opened = reply<OpenWriteTable_MSG>(c.locid, 0);
  opened.fileid = 8;
  c.TableOpenWriteResp(&opened);
  for (int k = 0; k < 127; ++k) {
    auto w = writeReply(c);
    c.TableWriteResp(&w);
  }
  EXPECT_TRUE(sent().empty()) << "no close before the last write";
  auto last = writeReply(c);
  c.TableWriteResp(&last);
  auto after = sent();
  // The window ends right behind the close request, without waiting for the close to be answered.
  // Its reply therefore arrives with the window already given back and must still finish the
  // download.
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0]->hw.msgtype, CSP_CLOSETBL);
  EXPECT_EQ(after[0]->hw.user1, 8);
  EXPECT_EQ(data(*after[0]), (Bytes{0, 0, 0, 8, 1}));
  EXPECT_EQ(after[1]->hw.msgtype, CSP_ENDDOWNLOAD) << "the window's last use ended";
  EXPECT_FALSE(c.downloadWindowOpened);
  EXPECT_EQ(tables.cecs.getWindowUseCount(c.locid), 0);

  auto close = reply<CloseTableEntries_MSG>(c.locid, 8);
  close.fileid = 8;
  // Set by hand, because this case calls writeAdapterUcode() directly; the close reply has to
  // clear it.
  c.adapterUcodeDownloading = true;
  c.TableCloseResp(&close);
  // The level becomes the CEC's own, and the pending one is emptied, only on the good close reply;
  // until then the download is not complete.
  EXPECT_EQ(tables.cecs.getUcodeLevel(c.locid), "LVL00001");
  EXPECT_EQ(tables.cecs.getPendingLevel(c.locid), "");
  EXPECT_FALSE(c.adapterUcodeDownloading);
  EXPECT_EQ(c.cec_state, CSPInit::IPL_READY);
  EXPECT_EQ(c.state, CSPInit::CSP_INIT);
  EXPECT_FALSE(c.OutstandingAcks());
  EXPECT_EQ(orvtest::readFile(UcodeUpdate::recordFile()), "11 3 LVL00002\n");
  EXPECT_NE(initLog().find("CSPInit::TableCloseResp: FINISH UCODE DOWNLOAD for f11-2, YOU CAN POWER OFF, then ON the "
                           "CEC NOW \n"),
            std::string::npos);
  // The record file is shared through its fixed path, so it is removed for the tests that follow.
  UcodeUpdate::removeUcodeFile();
}

TEST_F(CSPInitUcode, AFailedWriteSendsNoCloseAndGivesTheWindowBack) {
  writeImage("LVL00003", image());
  CSPInit c = cec(3);
  tables.cecs.changePendingLevel(c.locid, "LVL00003");
  std::vector<std::unique_ptr<MSG>> out;
  granted(c, "LVL00003", out);
  ASSERT_EQ(out.size(), 129u);
  // The 41st write fails and the 87 after it succeed. That makes 127 good writes, one less than
  // the close needs, while all 128 replies still have to be counted off before the window can go.
  for (int k = 0; k < 128; ++k) {
    auto w = writeReply(c, k == 40 ? MSG_CSP_ERR : 0);
    c.TableWriteResp(&w);
  }
  auto after = sent();
  for (auto& m : after) EXPECT_NE(m->hw.msgtype, CSP_CLOSETBL);
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after.back()->hw.msgtype, CSP_ENDDOWNLOAD);
  EXPECT_FALSE(c.downloadWindowOpened);
  EXPECT_EQ(tables.cecs.getWindowUseCount(c.locid), 0);
  // No write may stay awaited, or the object would look busy although its last reply is in.
  EXPECT_FALSE(c.findACK(SMAEvent::TBL_WRITE, 8));
  EXPECT_EQ(c.cec_state, CSPInit::IPL_READY) << "the CEC does not stay in its download";
  EXPECT_EQ(c.state, CSPInit::CSP_INIT_ERRORS);
  EXPECT_EQ(tables.cecs.getPendingLevel(c.locid), "LVL00003") << "kept for a later try";
}

}  // namespace
