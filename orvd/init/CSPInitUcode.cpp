// CSPInit: the adapter microcode image. The image file is loaded, a
// download window tagged 0x30 asked for, the image written into table 8
// once the window is granted, the table closed after the last good write,
// and the level taken as the CEC's once the close is answered.
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "CSPInit.h"
#include "CecStates.h"
#include "InitGlobals.h"
#include "PktLib.h"
#include "QelFile.h"
#include "UcodeUpdate.h"

namespace {

constexpr std::uint16_t kWindowSeconds = 1800;
constexpr std::uint32_t kTableUcode = 8;
constexpr std::uint8_t kTagOwn = 0;
constexpr std::uint8_t kTagCounted = 8;
constexpr std::uint8_t kTagUcode = 0x30;
constexpr std::uint8_t kOpenWriteWhole = 0xc1;
constexpr std::uint8_t kCloseWrite = 1;

// The first kUcodeFileBytes of a regular file, or null (errno set: also
// ENODATA for a shorter file).
std::shared_ptr<std::vector<std::uint8_t>> readImage(const std::string& path) {
  qel::RegularFile f;
  auto bytes = std::make_shared<std::vector<std::uint8_t>>(CSPInit::kUcodeFileBytes);
  if (f.openRead(path) != 0) return nullptr;
  const long got = f.readUpTo(bytes->data(), bytes->size());
  if (got < 0) return nullptr;
  if (static_cast<std::size_t>(got) < bytes->size()) {
    errno = ENODATA;
    return nullptr;
  }
  return bytes;
}

}  // namespace

int CSPInit::writeAdapterUcode(const std::string& level) {
  static constexpr const char* kWho = "CSPInit::writeAdapterUcode";
  if (!UcodeUpdate::validLevel(level)) {
    initTrace({64, locid.word}, "%s: f%d-%d microcode level \"%.40s\" names no image\n", kWho, locid.frame(),
              locid.uid(), level.c_str());
    return -1;
  }
  const std::string path = UcodeUpdate::imageFile(level);
  auto image = readImage(path);
  if (image == nullptr) {
    initTrace({64, locid.word},
              "%s: f%d-%d microcode image %s does not exist, is not a file of %zu bytes or more, or cannot be "
              "read (%s)\n",
              kWho, locid.frame(), locid.uid(), path.c_str(), kUcodeFileBytes, qel::fileError(errno).c_str());
    return -1;
  }
  buffer = std::move(image);
  UcodeTableWriteCounts = 0;
  UcodeTableWriteErrors = 0;
  const int n = tables.cecs.beginWindow(locid);
  initTrace({4, locid.word}, "%s: f%d-%d image %s loaded, window use count %d\n", kWho, locid.frame(), locid.uid(),
            path.c_str(), n);
  downloadWindowOpened = true;
  pkt.CspBeginDownload(locid, kWindowSeconds, kTagUcode, 0);
  addACK(BEGIN_DLOAD, 8);
  pkt.QueueRequests(0);
  return 0;
}

void CSPInit::writeUcodeImage() {
  static constexpr const char* kWho = "CSPInit::writeUcodeImage";
  if (buffer == nullptr || buffer->size() < kUcodeFileBytes) {
    initTrace({64, locid.word}, "%s: f%d-%d window for an adapter microcode image, but no image is loaded\n", kWho,
              locid.frame(), locid.uid());
    giveBackWindow(kWho);
    return;
  }
  pkt.OpenWriteTable(locid, kTableUcode, 0, kUcodeTableBytes, kOpenWriteWhole, kTagOwn, 0);
  const std::uint8_t* table = buffer->data() + kUcodeHeaderBytes;
  for (int k = 0; k < kUcodePieces; ++k) {
    const std::uint32_t at = static_cast<std::uint32_t>(k) * kUcodePieceBytes;
    pkt.WriteTableEntries(locid, kTableUcode, at, kUcodePieceBytes, table + at, kTagOwn, 0);
  }
  pkt.QueueRequests(0);
  addACK(TBL_OPEN, kTableUcode);
  addACK(TBL_WRITE, kTableUcode);  // stands for all the writes
  initTrace({4, locid.word}, "%s: f%d-%d adapter microcode image sent in %d writes\n", kWho, locid.frame(),
            locid.uid(), kUcodePieces);
}

void CSPInit::ucodeImageWritten() {
  static constexpr const char* kWho = "CSPInit::ucodeImageWritten";
  if (UcodeTableWriteCounts + UcodeTableWriteErrors != kUcodePieces) return;
  removeACK(TBL_WRITE, kTableUcode);
  if (UcodeTableWriteErrors != 0) {
    // Not committed: no close. The window is given back so the CEC does
    // not stay in it; the record stays for a later try.
    initTrace({64, locid.word}, "%s: f%d-%d adapter microcode image failed in %d of %d writes; window given back\n",
              kWho, locid.frame(), locid.uid(), UcodeTableWriteErrors, kUcodePieces);
    giveBackWindow(kWho);
    if (cec_state == DOWNLOAD || cec_state == IPL_DOWNLOAD) changeCecState(kWho, IPL_READY);
    return;
  }
  pkt.CloseTableEntries(locid, kTableUcode, kCloseWrite, kTagCounted, 0);
  addACK(TBL_CLOSE, kTableUcode);
  pkt.QueueRequests(0);
  giveBackWindow(kWho);
}

void CSPInit::ucodeImageClosed() {
  static constexpr const char* kWho = "CSPInit::TableCloseResp";
  tables.cecs.changeUcodeLevel(locid);  // the pending level is current
  adapterUcodeDownloading = false;
  UcodeUpdate::ucodeUpdate(static_cast<int>(locid.frame()), static_cast<int>(locid.uid()));
  tables.cecs.changePendingLevel(locid, "");
  changeCecState(kWho, IPL_READY);
  changeState(kWho, CSP_INIT);
  buffer.reset();
  initTrace({}, "%s: FINISH UCODE DOWNLOAD for f%d-%d, YOU CAN POWER OFF, then ON the CEC NOW \n", kWho,
            locid.frame(), locid.uid());
}

void CSPInit::ucodeWindowRefused() {
  static constexpr const char* kWho = "CSPInit::ucodeWindowRefused";
  initTrace({64, locid.word}, "%s: f%d-%d no download window for the adapter microcode image\n", kWho,
            locid.frame(), locid.uid());
  // The refusal took the window's uses from the CEC state table; no window
  // is open, so none is ended.
  downloadWindowOpened = false;
  adapterUcodeDownloading = false;
  buffer.reset();
  changeCecState(kWho, IPL_READY);
  changeState(kWho, CSP_INIT_ERRORS);
}
