// The service object behind every mendrel command that touches the
// hardware: it owns the program's hardware-server client, discovers the
// frames from the server's BPA ports (each BPA's MTMS and frame number
// through its BPC, boot-mode BPCs through their register path), groups the
// BPCs into Frames and turns the frame operations into the answers the
// command line prints; it records each frame install in the last-installed
// file.
//
// One UCode per command, made and destroyed by the command line.
// Single-threaded.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "Frame.h"

class HwServrComm;

namespace ucode {

inline constexpr int kNoClient = 1300;
inline constexpr int kTypeNotInDcf = 1306;
inline constexpr int kFrameNotFound = 1307;
inline constexpr int kBadBpaList = 1310;
inline constexpr int kNoMtms = 1313;
inline constexpr int kPmuFrame = 1363;

struct FrameMap {
  std::string mtms;
  std::uint16_t id = 0;
  // Map order: by MTMS, then id.
  bool operator<(const FrameMap& o) const { return mtms != o.mtms ? mtms < o.mtms : id < o.id; }
  // Equal: both MTMS non-empty and equal; with either empty, both ids non-zero and equal.
  bool equals(const FrameMap& o) const {
    if (!mtms.empty() && !o.mtms.empty()) return mtms == o.mtms;
    return id != 0 && o.id != 0 && id == o.id;
  }
};

// The MTMS bytes as text: printable characters as they are, others as
// lower-case hex without padding.
std::string renderMtms(const unsigned char* bytes, std::size_t n);

class UCode {
 public:
  UCode();
  ~UCode();
  UCode(const UCode&) = delete;
  UCode& operator=(const UCode&) = delete;

  std::string listFrames();
  std::string listFrus(const std::string& mtms, int expected);
  std::string listFrus(std::uint32_t port, int expected);
  int queryLevel(const std::string& mtms);
  int queryLevel(std::uint32_t port);
  std::string updateFrame(int version, const std::string& mtms);
  int updateFru(int version, int type, std::uint32_t port, std::uint32_t second);

  // Rewrites "/var/qel/correctiveservice/frame/last_installed" with a new
  // entry for the version, the return information behind it.
  static void modifyLastInstallDate(int version, const std::string& info);

 private:
  int exploreFrames(const std::string& filter);
  std::string retriveBpaMtms(std::uint32_t port, int* rc);
  std::uint16_t retriveBpaId(std::uint32_t port, int* rc);
  Frame* findFrame(const std::string& mtms);
  std::string fruLines(Frame& f, int expected);

  std::unique_ptr<HwServrComm> hw_server_comm;
  std::map<FrameMap, Frame> frames;
};

}  // namespace ucode
