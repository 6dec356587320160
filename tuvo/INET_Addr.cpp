/*
 * Builds IPv4 socket addresses from nothing, a host name or a number. The structure is zeroed
 * first, so a failed lookup leaves the family unset, which is how resolved() recognises it.
 */
#include "INET_Addr.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <cstring>

#include "TuvoLog.h"

INET_Addr::INET_Addr() {
  std::memset(&sock_addr, 0, sizeof sock_addr);
  tuvo::LogLine() << "INET_Addr::INET_Addr ()";
}

INET_Addr::INET_Addr(unsigned short port, const char* hostname) {
  std::memset(&sock_addr, 0, sizeof sock_addr);
  tuvo::LogLine() << "\n"
                  << "INET_Addr::INET_Addr (short unsigned int, char *)"
                  << "port = " << port << " hostname = " << (hostname != nullptr ? hostname : "");
  if (hostname == nullptr || *hostname == '\0') return;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // Naming one socket type keeps the resolver from listing an address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(hostname, nullptr, &hints, &found) != 0 || found == nullptr) return;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    if (a->ai_family == AF_INET && a->ai_addrlen >= sizeof(sockaddr_in)) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
      sock_addr.sin_family = AF_INET;
      sock_addr.sin_port = htons(port);
      sock_addr.sin_addr = in->sin_addr;
      break;
    }
  }
  ::freeaddrinfo(found);
}

INET_Addr::INET_Addr(unsigned short port, std::uint32_t ip) {
  std::memset(&sock_addr, 0, sizeof sock_addr);
  sock_addr.sin_family = AF_INET;
  sock_addr.sin_port = htons(port);
  // INADDR_LOOPBACK, 0x7f000001 in host order, is stored as the bytes 127, 0, 0, 1.
  sock_addr.sin_addr.s_addr = htonl(ip);
}

std::string INET_Addr::get_host_addr() const {
  char text[INET_ADDRSTRLEN] = {0};
  ::inet_ntop(AF_INET, &sock_addr.sin_addr, text, sizeof text);
  return text;
}
