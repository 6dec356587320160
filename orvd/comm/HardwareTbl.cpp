#include "HardwareTbl.h"

#include <fcntl.h>
#include <unistd.h>

#include <ctime>
#include <iomanip>
#include <ostream>
#include <sstream>

#include "ORV_Glob.h"
#include "QelEnv.h"

void vport_info::NewBpa(std::uint32_t vp, std::uint32_t frm) {
  vport = vp;
  frame = frm;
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
      return;
    }
  }
}

bool HardwareTbl::GetVPortInfo(std::uint32_t vport, vport_info& out) const {
  const vport_info* r = find(vport);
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
  out << "New explore: " << orvhw::TimeStamp();
  orvhw::EntryBlock(out, *r);
}

void HardwareTbl::DumpTbl(std::ostream& out) const {
  out << "STARTUP HARDWARE: " << orvhw::TimeStamp() << '\n';
  out << "--- List of 4GB switch hardware on " << ORV_Glob::hostname << " ---" << '\n';
  if (hwconfig.empty()) out << "NO hardware is attached to this ZOV via serial ports." << '\n';
  for (const vport_info& r : hwconfig) orvhw::EntryBlock(out, r);
}

namespace orvhw {

std::string TimeStamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[40];
  std::size_t n = std::strftime(buf, sizeof buf, "%D %T ", &tm);
  return std::string(buf, n);
}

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
  out << std::dec << "*Explore time: " << std::setw(3) << r.bootime.sec() << " Sec "
      << r.bootime.usec() / 1000 << " ms" << '\n';
  out << std::hex << (r.isabpa ? "BPA at " : "CSP at ") << "Vport " << r.vport << " Frame "
      << r.frame << " Cage " << r.cage << " Code " << r.codelevel << '\n';
  if (r.isabpa) {
    for (const fru_info& d : r.devices)
      out << '\t' << DeviceLabel(d.fru) << " at cage " << static_cast<unsigned>(d.uid)
          << " Code level " << d.codelevel << '\n';
  } else {
    const csp_register& c = r.mycsp;
    out << '\t' << "ORV Event " << c.orvreg << ", Event Note " << c.eventreg << ". Poll Freq "
        << c.freq << ", Timeout " << static_cast<unsigned>(c.timeout) << ", Connect Status "
        << static_cast<unsigned>(c.stat) << '\n';
    for (const fru_info& d : r.devices)
      out << '\t' << "Sma device number " << static_cast<unsigned>(d.fru) << '\n';
  }
  out << std::dec;
}

std::string ChangesHeading() {
  return std::string(23, '-') + " Vport changes below " + std::string(27, '-');
}

std::string VPortUp(bool isCsp, std::uint32_t vport) {
  std::ostringstream s;
  s << "VPORT_UP: " << TimeStamp() << (isCsp ? "CSP " : "BPA ") << std::hex << vport
    << " came UP";
  return s.str();
}

std::string VPortDown(bool isCsp, std::uint32_t vport) {
  std::ostringstream s;
  s << "VPORT_DOWN: " << TimeStamp() << (isCsp ? "CSP " : "BPA ") << std::hex << vport
    << " went DOWN" << '\n'
    << std::string(71, '-');
  return s.str();
}

namespace {
int writeFile(const std::string& text, int flags) {
  std::string path = qel::qelPath(kFile);
  qel::makeParentDirs(path);
  int fd = ::open(path.c_str(), flags | O_WRONLY | O_CREAT | O_CLOEXEC, 0664);
  if (fd < 0) return -1;
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) {
      ::close(fd);
      return -1;
    }
    done += static_cast<std::size_t>(n);
  }
  return ::close(fd) == 0 ? 0 : -1;
}
}  // namespace

int Append(const std::string& text) { return writeFile(text, O_APPEND); }
int Rewrite(const std::string& text) { return writeFile(text, O_TRUNC); }

}  // namespace orvhw
