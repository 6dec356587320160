// The daemon's transport to the hardware server: one TCP link to the peer
// process that owns the connections to every frame, on this console's own
// host name and the hardware-server port.
//
// This first cut holds the process-wide settings of the link (the request
// time-out unit and the busy re-send delay, both read from the configuration
// file), the connected socket and this console's own address; frames, reply
// matching and routing build on them.
//
// Two objects exist (the main thread's and the input thread's); the socket
// and the settings are static and shared by both. The settings and the
// socket are set on the main thread before any task thread runs.
#pragma once

#include <cstdint>

#include "SOCK_Stream.h"

class XferLib {
 public:
  static constexpr int kDefaultXferTimeout = 20;  // seconds
  static constexpr int kDefaultBusyDelay = 30;    // seconds

  static int XFER_TIMEOUT;   // request time-out unit (ZOV_APP_TIMEOUT)
  static int BUSY_DELAY;     // busy re-send delay of CSP requests (CSP_HDWR_BUSY_TIMEOUT)
  static SOCK_Stream client;  // the connected socket

  // Connects `client` to the hardware server on ORV_Glob::hostname and
  // qel::hwServerPort(); 0, or -1 when the connection fails.
  int Init();

  // This console's address for frames (host order), taken once from the
  // peer address of `client` (the hardware server runs on this host) and
  // kept in ORV_Glob::myip; 0 while no address is known.
  static std::uint32_t getipaddr();
};
