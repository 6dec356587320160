// A VPD collection job: the vital product data of one device (a frame's
// BPA, a switch cage, an adapter) to be read into the VPD database.
//
// Owner and thread: the init task keeps the jobs by value in VPDgetList for
// the daemon's life; init thread only, no lock. Copyable.
//
// Until the VPD reads are built the job sends no request: sendVPDreads only
// marks the reads as started, and replies only count down `ack_count`.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "LocId.h"

class MSG;

struct VPDget {
  // True for the FRU ids whose VPD is collected: 0x80-0x83, 0x88-0x8A,
  // 0x90-0x91, 0xA0-0xAF and 0xE8.
  static bool weCare(std::uint8_t fru);

  // Marks the job's reads as started (reads_initiated).
  void sendVPDreads();
  // Takes one reply of the job: one reply fewer outstanding; 0.
  int handleVPDresp(MSG* m);
  // A riser card of slot `riser` (0-15) plugged (1) or pulled (0): before
  // the reads start its FRU id 0xA0 + riser joins or leaves FRUids; 0.
  int riserCardPlugged(int riser, int plugged);

  loc_id_t locid;
  std::vector<std::uint8_t> FRUids;
  std::string cec_mtms;
  int BPAnum = 1;
  int ack_count = 0;
  bool reads_initiated = false;
  bool writesToVPD = false;
  bool readCECmtms = false;
};

// The VPD record builder; process-wide `vb`.
class buildVPD {
 public:
  constexpr buildVPD() = default;
  // Re-keys the device's VPD record with its current network and plane.
  void updateLocid(loc_id_t loc);
};

extern buildVPD vb;
