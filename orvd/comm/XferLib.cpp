#include "XferLib.h"

#include <netinet/in.h>
#include <unistd.h>

#include "INET_Addr.h"
#include "ORV_Glob.h"
#include "QelEnv.h"
#include "SOCK_Connect.h"

int XferLib::XFER_TIMEOUT = XferLib::kDefaultXferTimeout;
int XferLib::BUSY_DELAY = XferLib::kDefaultBusyDelay;
SOCK_Stream XferLib::client;

int XferLib::Init() {
  INET_Addr addr(static_cast<unsigned short>(qel::hwServerPort()), ORV_Glob::hostname);
  SOCK_Connect connector;
  // A failed attempt leaves no socket behind: the caller tries again.
  if (connector.connect(client, addr, nullptr) != 0) {
    return -1;
  }
  return 0;
}

std::uint32_t XferLib::getipaddr() {
  if (ORV_Glob::myip != 0) return ORV_Glob::myip;
  INET_Addr peer;
  if (client.get_remote_addr(peer) != 0) return 0;
  ORV_Glob::myip = peer.get_ip_address();
  return ORV_Glob::myip;
}
