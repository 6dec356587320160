/*
 * Keeps a list of hardware records keyed by virtual port and renders them as text for the log
 * file. Changes go through a linear search by vport that yields the first match, so a later
 * duplicate stays hidden from it until the first is removed. A record starts with a time stamp,
 * which EndBoot turns into the elapsed time that EntryBlock prints. The orvhw functions format a
 * record or a change line and hand finished text to WriteTextFile.
 */
#include "HardwareTbl.h"

#include <iomanip>
#include <ostream>
#include <sstream>

#include "CSP_MSG.h"
#include "ORV_Glob.h"
#include "QelEnv.h"

void vport_info::NewBpa(std::uint32_t vp, std::uint32_t frm) {
  vport = vp;
  frame = frm;
  // HasCsp compares only frame and cage, so a record set up here can match it only for cage 255.
  cage = 255;
  isabpa = true;
  bootime = TimeVal();
}

void vport_info::NewCsp(std::uint32_t vp, std::uint32_t frm, std::uint32_t cg) {
  vport = vp;
  frame = frm;
  cage = cg;
  isabpa = false;
  bootime = TimeVal();
}

void vport_info::AddAdapters(const GetSmaLinkInfo_MSG& reply) {
  for (const SmaLinkInfo& s : reply.smainfo) {
    // Only the low byte is kept, so devices 0x101 and 0x001 both become 1 and share one set entry.
    const auto dev = static_cast<unsigned char>(s.smadevice & 0xff);
    devices.insert(fru_info(dev, dev));
  }
}

vport_info* HardwareTbl::find(std::uint32_t vport) {
  for (vport_info& r : hwconfig)
    if (r.vport == vport) return &r;
  return nullptr;
}

const vport_info* HardwareTbl::find(std::uint32_t vport) const {
  for (const vport_info& r : hwconfig)
    if (r.vport == vport) return &r;
  return nullptr;
}

void HardwareTbl::NewBpa(std::uint32_t vport) {
  vport_info r;
  r.NewBpa(vport, 0);
  // Must follow r.NewBpa, which clears bootime; EndBoot later subtracts this stamp.
  r.bootime = TimeVal::getCurTime();
  hwconfig.push_back(r);
}

void HardwareTbl::NewCsp(std::uint32_t vport) {
  vport_info r;
  r.NewCsp(vport, 0, 0);
  r.bootime = TimeVal::getCurTime();
  hwconfig.push_back(r);
}

void HardwareTbl::NewVPort(vport_info info) {
  if (vport_info* r = find(info.vport)) {
    // Saved first because the move assignment overwrites the whole record, and a new stamp would
    // lose the start of the exploration.
    TimeVal kept = r->bootime;
    *r = std::move(info);
    r->bootime = kept;
    return;
  }
  info.bootime = TimeVal::getCurTime();
  hwconfig.push_back(std::move(info));
}

void HardwareTbl::DownVPort(std::uint32_t vport) {
  for (auto it = hwconfig.begin(); it != hwconfig.end(); ++it) {
    if (it->vport == vport) {
      hwconfig.erase(it);
      // Leaves at once, since erase has invalidated the iterator the loop would advance.
      return;
    }
  }
}

bool HardwareTbl::GetVPortInfo(std::uint32_t vport, vport_info& out) const {
  const vport_info* r = find(vport);
  // On an unknown vport the caller's record is left untouched.
  if (r == nullptr) return false;
  out = *r;
  return true;
}

bool HardwareTbl::SetVPortInfo(std::uint32_t vport, vport_info info) {
  vport_info* r = find(vport);
  if (r == nullptr) return false;
  *r = std::move(info);
  return true;
}

void HardwareTbl::AddFru(std::uint32_t vport, const fru_info& fru) {
  // An unknown vport is ignored silently, and insert keeps an equivalent entry already in the set.
  if (vport_info* r = find(vport)) r->devices.insert(fru);
}

bool HardwareTbl::HasBpa(std::uint32_t frame) const {
  for (const vport_info& r : hwconfig)
    if (r.isabpa && r.frame == frame) return true;
  return false;
}

bool HardwareTbl::HasCsp(std::uint32_t frame, std::uint32_t cage) const {
  for (const vport_info& r : hwconfig)
    if (r.frame == frame && r.cage == cage) return true;
  return false;
}

bool HardwareTbl::HasSw(std::uint32_t frame, std::uint32_t cage) const {
  for (const vport_info& r : hwconfig) {
    // Moves on rather than returning, as another BPA record of the same frame may hold the switch.
    if (!r.isabpa || r.frame != frame) continue;
    for (const fru_info& d : r.devices)
      if (d.fru == 'F' && d.uid == cage) return true;
  }
  return false;
}

void HardwareTbl::EndBoot(std::uint32_t vport) {
  TimeVal now = TimeVal::getCurTime();
  for (vport_info& r : hwconfig)
    if (r.vport == vport) r.bootime = now - r.bootime;
}

void HardwareTbl::Dump(std::ostream& out, std::uint32_t vport) const {
  const vport_info* r = find(vport);
  if (r == nullptr) return;
  // No newline here, so the block's first line continues this one.
  out << "New explore: " << LocalTimeText();
  orvhw::EntryBlock(out, *r);
}

void HardwareTbl::DumpTbl(std::ostream& out) const {
  out << "STARTUP HARDWARE: " << LocalTimeText() << '\n';
  out << "--- List of 4GB switch hardware on " << ORV_Glob::hostname << " ---" << '\n';
  if (hwconfig.empty()) out << "NO hardware is attached to this ZOV via serial ports." << '\n';
  for (const vport_info& r : hwconfig) orvhw::EntryBlock(out, r);
}

namespace orvhw {

// The fixed labels are padded to 17 characters so that the text after them lines up. Other codes
// are shown in hex, 0x4a giving "Device Id = 4a".
std::string DeviceLabel(std::uint8_t fru) {
  switch (fru) {
    case 'F': return "Device 4GB Switch";
    case 'G': return "Device I/O       ";
    case 'H': return "Device CEC-H     ";
    case 'K': return "Device CEC-IH    ";
    default: {
      std::ostringstream s;
      s << "Device Id = " << std::hex << static_cast<unsigned>(fru);
      return s.str();
    }
  }
}

void EntryBlock(std::ostream& out, const vport_info& r) {
  // Sets decimal itself, whatever base the stream was left in; 3 s and 250000 us print as "  3 Sec
  // 250 ms".
  out << std::dec << "*Explore time: " << std::setw(3) << r.bootime.sec() << " Sec "
      << r.bootime.usec() / 1000 << " ms" << '\n';
  // Hex stays in force for the integers down to the end of the block, so cage 255 prints as "ff"
  // and a poll frequency of 16 as "10".
  out << std::hex << (r.isabpa ? "BPA at " : "CSP at ") << "Vport " << r.vport << " Frame "
      << r.frame << " Cage " << r.cage << " Code " << r.codelevel << '\n';
  if (r.isabpa) {
    for (const fru_info& d : r.devices)
      out << '\t' << DeviceLabel(d.fru) << " at cage " << static_cast<unsigned>(d.uid)
          << " Code level " << d.codelevel << '\n';
  } else {
    const csp_register& c = r.mycsp;
    // The byte fields are widened to unsigned because a stream would print them as characters.
    out << '\t' << "ORV Event " << c.orvreg << ", Event Note " << c.eventreg << ". Poll Freq "
        << c.freq << ", Timeout " << static_cast<unsigned>(c.timeout) << ", Connect Status "
        << static_cast<unsigned>(c.stat) << '\n';
    for (const fru_info& d : r.devices)
      out << '\t' << "Sma device number " << static_cast<unsigned>(d.fru) << '\n';
  }
  // Base flags persist in the caller's stream, so decimal is restored for whatever it writes next.
  out << std::dec;
}

std::string ChangesHeading() {
  // 23 dashes, 21 characters of title and 27 dashes make 71, the width of the rule that VPortDown
  // draws.
  return std::string(23, '-') + " Vport changes below " + std::string(27, '-');
}

std::string VPortUp(bool isCsp, std::uint32_t vport) {
  std::ostringstream s;
  // The port is in hex, so vport 26 reads "1a"; the returned text has no final newline.
  s << "VPORT_UP: " << LocalTimeText() << (isCsp ? "CSP " : "BPA ") << std::hex << vport
    << " came UP";
  return s.str();
}

std::string VPortDown(bool isCsp, std::uint32_t vport) {
  std::ostringstream s;
  s << "VPORT_DOWN: " << LocalTimeText() << (isCsp ? "CSP " : "BPA ") << std::hex << vport
    << " went DOWN" << '\n'
    << std::string(71, '-');
  return s.str();
}

int Append(const std::string& text) { return WriteTextFile(qel::qelPath(kFile), text, true); }
int Rewrite(const std::string& text) { return WriteTextFile(qel::qelPath(kFile), text, false); }

}  // namespace orvhw
