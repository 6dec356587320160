// The VPD the simulated FRUs hold: the machine type-model and serial EEPROM
// of a frame's BPA and of each switch cage, the power SEEPROM images of the
// BPA's controller, distributors and regulators and of each switch board's
// two DCAs, the keyword images of switch boards, riser cards and adapters.
//
// completeVpd() adds the VPD FRUs to each frame's FRU list of a generated
// cluster (a description lists the FRUs it has). An image the description gives is answered as given;
// any other is made on each read from frame, cage, FRU (adapters: chip) and
// BPA, so generated clusters carry distinct values everywhere. A FRU or an
// adapter can be marked blank (byte 0 0xFF) or given a wrong checksum with
// its fields intact; the mark applies at read time and can be taken back.
//
// Pure functions over the model; the simulator's thread only.
#pragma once

#include "ClusterModel.h"

#include <cstdint>
#include <string>
#include <vector>

namespace hwsim {

inline constexpr std::uint8_t kFruMtms = 0x01;   // type-model and serial, 15 bytes
inline constexpr std::uint8_t kFruDca2 = 0x91;   // second DCA of a switch cage
inline constexpr std::uint8_t kFruBoard = 0xE8;  // switch board
inline constexpr std::uint8_t kFruRiser = 0xA0;  // riser card of slot 0; slot r is 0xA0 + r
inline constexpr std::size_t kMtmsImageSize = 15;

// Image formats.
std::vector<std::uint8_t> mtmsImage(const std::string& typeModel, const std::string& serial);
// 256 bytes: card code at 1, part number at 5, EC level at 12, serial at 22
// and the 16-bit checksum of the covered bytes at 254.
std::vector<std::uint8_t> powerImage(const std::string& cc, const std::string& pn, const std::string& ec,
                                     const std::string& sn);
// 256 bytes: description block (0x82), keyword block (0x84) with PN, EC,
// FN, SN and CC records, end tag 0x79 and the checksum byte.
std::vector<std::uint8_t> keywordImage(const std::string& ds, const std::string& pn, const std::string& ec,
                                       const std::string& fn, const std::string& sn, const std::string& cc);

// Adds to each frame's FRU list what holds VPD and is not listed yet.
void completeVpd(ClusterModel& m);

// A riser FRU of a cage whose riser is pulled is not there.
bool vpdFruPresent(const ClusterModel& m, const PowerFrame& f, const Fru& u);
// The image of a frame FRU as read through BPA `bpa` (0 or 1 by port).
std::vector<std::uint8_t> fruImage(const PowerFrame& f, const Fru& u, unsigned bpa);
// The 256-byte VPD of adapter `chip` of the CEC.
std::vector<std::uint8_t> adapterImage(const Cec& c, unsigned chip);

}  // namespace hwsim
