// The hardware found behind each virtual port, and the text file
// "/var/qel/log/orvhw.cfg" that records it for the service staff.
//
// A vport_info record describes one port: kind (BPA or CSP), frame, cage,
// code level, the service processor's event settings, the FRUs or adapters
// behind it and the time its exploration took. HardwareTbl keeps the
// records in insertion order; searches by vport take the first record.
//
// One instance exists, ORV_Comm::hwtbl. It has no lock: the main thread
// uses it during start-up discovery, before the communication thread
// starts, and only the communication thread afterwards.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <list>
#include <set>
#include <string>

#include "Orv_MSG.h"
#include "TimeVal.h"

class GetSmaLinkInfo_MSG;

// The event settings read from a service processor.
struct csp_register {
  std::uint32_t orvreg = 0;    // events this console is registered for
  std::uint32_t eventreg = 0;  // event notification settings
  std::uint16_t freq = 0;      // poll frequency
  std::uint8_t timeout = 0;
  std::uint8_t stat = 0;       // connection status
};

// One record of the hardware table.
struct vport_info {
  std::uint32_t vport = 0;
  std::uint32_t frame = 0;
  std::uint32_t cage = 0;
  bool isabpa = true;
  csp_register mycsp;
  std::string codelevel = "?? Not accessible ??";
  // BPA: the FRUs behind it; CSP: one entry per adapter (uid = fru = number).
  std::set<fru_info> devices;
  // When the record was made; after EndBoot, how long the exploration took.
  TimeVal bootime;

  void NewBpa(std::uint32_t vp, std::uint32_t frm);
  void NewCsp(std::uint32_t vp, std::uint32_t frm, std::uint32_t cg);
  // Adds an entry for each adapter of a CSP's adapter-link answer.
  void AddAdapters(const GetSmaLinkInfo_MSG& reply);
};

class HardwareTbl {
 public:
  // Append a record for the vport (no check for an existing one).
  void NewBpa(std::uint32_t vport);
  void NewCsp(std::uint32_t vport);
  // Replaces the vport's record (keeping its bootime), or appends it.
  void NewVPort(vport_info info);
  // Removes the first record of the vport only.
  void DownVPort(std::uint32_t vport);
  bool GetVPortInfo(std::uint32_t vport, vport_info& out) const;
  // Replaces every field of the existing record, bootime included.
  bool SetVPortInfo(std::uint32_t vport, vport_info info);
  void AddFru(std::uint32_t vport, const fru_info& fru);
  bool HasBpa(std::uint32_t frame) const;
  bool HasCsp(std::uint32_t frame, std::uint32_t cage) const;
  // A BPA record of the frame holds a switch board ('F') at that cage.
  bool HasSw(std::uint32_t frame, std::uint32_t cage) const;
  // bootime = now - bootime for every record of the vport.
  void EndBoot(std::uint32_t vport);

  // The vport's entry block after "New explore: <time> " (re-exploration).
  void Dump(std::ostream& out, std::uint32_t vport) const;
  // The start-up block: time, title with the host name, every entry block.
  void DumpTbl(std::ostream& out) const;

  const std::list<vport_info>& records() const { return hwconfig; }

 private:
  vport_info* find(std::uint32_t vport);
  const vport_info* find(std::uint32_t vport) const;

  std::list<vport_info> hwconfig;
};

// Pieces of "/var/qel/log/orvhw.cfg".
namespace orvhw {

inline constexpr const char* kFile = "/var/qel/log/orvhw.cfg";

// The entry block of one record (each line ending in a newline).
void EntryBlock(std::ostream& out, const vport_info& info);
// Label of a BPA device by its FRU byte.
std::string DeviceLabel(std::uint8_t fru);

// Lines the communication task appends.
std::string ChangesHeading();                         // 71-character heading
std::string VPortUp(bool isCsp, std::uint32_t vport);  // "VPORT_UP: <time> CSP 5 came UP"
std::string VPortDown(bool isCsp, std::uint32_t vport);  // and the 71-dash line

// Appends text to the file (opened for appending, created 0664, closed
// again); 0, or -1 when the file cannot be written.
int Append(const std::string& text);
// Replaces the file with text; 0 or -1.
int Rewrite(const std::string& text);

}  // namespace orvhw
