// An IPv4 address and port, kept as the 16-byte system socket address
// (family, port and address in network byte order, zero filler).
//
// A plain value without shared state. Resolving a host name blocks for as
// long as the system resolver takes.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>

class INET_Addr {
 public:
  // All 16 bytes zero.
  INET_Addr();
  // `port` and the first IPv4 address the resolver finds for `hostname`
  // (a name or a dotted address). An unresolvable name leaves all 16 bytes
  // zero, the family included, so connecting to it fails.
  INET_Addr(unsigned short port, const char* hostname);
  // `port` and an IPv4 address in host byte order (INADDR_ANY, INADDR_LOOPBACK).
  INET_Addr(unsigned short port, std::uint32_t ip);

  void set(const sockaddr_in& addr) { sock_addr = addr; }
  unsigned short get_port_number() const { return ntohs(sock_addr.sin_port); }
  std::uint32_t get_ip_address() const { return ntohl(sock_addr.sin_addr.s_addr); }  // host order
  std::string get_host_addr() const;                                               // dotted text
  bool resolved() const { return sock_addr.sin_family == AF_INET; }

  sockaddr* get_addr() { return reinterpret_cast<sockaddr*>(&sock_addr); }
  const sockaddr* get_addr() const { return reinterpret_cast<const sockaddr*>(&sock_addr); }
  socklen_t get_size() const { return sizeof sock_addr; }

 private:
  sockaddr_in sock_addr;
};

static_assert(sizeof(sockaddr_in) == 16, "an IPv4 socket address is 16 bytes");
