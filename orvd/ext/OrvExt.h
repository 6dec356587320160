// The external interface server: the loop of the external-interface thread.
//
// One pass: poll the listening socket and every client connection (at most
// 500 ms, through the time scale); accept one new connection when one
// waits; read from every readable connection, a request's 70-byte header
// and then its hw.length payload bytes, in pieces across passes when they
// come in pieces; hand every complete request to its handler (the dispatch
// table, MakeHandlers); write waiting replies to connections with room
// again; then take at most one message off EXT_MSGQ (a wait of 50 us) and
// write it to the client stamped in it (the reply table of
// OrvExtReplies.cpp), collecting the five readings of a power-environment
// request into one reply. The exit message QV_ORVEXIT ends the loop.
//
// Access: a connection is kept when its peer is on this console (the same
// address at both ends) or is a console registered with the hardware
// server; any other is closed at once. A registered console is served the
// table dumps and what client tools send to other consoles (the console
// list, the RPM name, the diagnostics and the adapter microcode change);
// any other kind from it is refused with code 5.
//
// One object per thread body (Ext_Task::svc builds it), alive until the
// loop ends; everything in it belongs to the external-interface thread.
// Other threads reach it only through EXT_MSGQ (its own lock). The packet
// library lent to it is the task's, bound to EXT_MSGQ: the loop takes its
// messages with it and the handlers stamp and build their requests on it.
#pragma once

#include <chrono>
#include <cstdint>

#include "ConnectionRecord.h"
#include "DispatchTable.h"
#include "ExtServer.h"
#include "ExtTrace.h"
#include "IoWatch.h"
#include "PowerEnvironment.h"
#include "ServerSocket.h"

class MSG;
class PktLib;

class OrvExt {
 public:
  static constexpr int PORT_NUMBER = 9293;  // unless QEL_EXT_PORT moves it
  static constexpr int kPollTimeout = 500;  // milliseconds
  static constexpr long kQueueWaitMicros = 50;
  // A client that takes none of the replies waiting for it for this long
  // (through the time scale) is closed.
  static constexpr std::chrono::seconds kStallLimit{60};
  static constexpr std::size_t kPayloadMax = XFER_PAYLOAD_SIZE;
  // Out of descriptors (EMFILE, ENFILE), the listening socket is left out
  // of the poll for this long (through the time scale): the connections
  // already open are served meanwhile, and the waiting ones stay queued in
  // the kernel instead of waking every poll at once.
  static constexpr std::chrono::milliseconds kAcceptPause{250};

  // `tables`: the shared tables the external-interface task was handed.
  OrvExt(PktLib& pkt, SharedTables& tables);
  ~OrvExt();  // closes the listening socket and every client connection
  OrvExt(const OrvExt&) = delete;
  OrvExt& operator=(const OrvExt&) = delete;

  // Opens the listening socket on qel::extPort() and runs passes until the
  // exit message: 0 then, 1 when the socket cannot be opened, -1 when it
  // cannot be watched.
  int startServer();
  // The start alone, on `port`: 0, 1 or -1 as above.
  int openServer(int port);
  // One pass of the loop; false when it handled the exit message.
  bool pass();

  // Accepts one waiting connection: 0 when it was added, -1 when none was.
  // Out of descriptors it pauses accepting (kAcceptPause), logged once
  // until an accept succeeds again.
  int acceptNewConnection();
  bool acceptPaused() const { return accept_paused; }
  // The access rule for an accepted socket; `local` tells a peer on this
  // console from a registered console.
  bool isConnectionAllowed(int fd, bool& local);
  // Reading and dispatch: 0 keeps the connection, -1 closes it.
  // readRequest goes on from the connection's state.
  int readRequest(ConnIter c);
  int processHeader(ConnIter c);
  int processPayload(ConnIter c);
  int processMsg(ConnIter c);
  // A message taken off EXT_MSGQ, deleted here: written to its client as
  // its type asks. True for the exit message.
  bool processQueued(MSG* m);

  const ConnectionList& connections() const { return connection_list; }
  ExtServer& server() { return ext_server; }
  std::size_t openCollections() const { return powerEnv.open(); }
  ExtTrace& tracer() { return tr; }
  int listeningFd() const { return server_fd; }

  // The kinds served to a registered console that is not this one.
  static bool servedToRemote(std::uint8_t type);

 private:
  using Handlers = DispatchTable<ExtServer, ConnIter>;
  static Handlers MakeHandlers();

  // Closes the connection and forgets it; the record that followed it.
  ConnIter closeConnection(ConnIter c);
  // After the pass: connections whose output is over its limit or stalled
  // are closed; output is watched on the others while replies wait.
  void reviewOutput();
  // The open connection stamped in a message (socket and serial), or null.
  ConnectionRecord* clientOf(const MSG& m);
  // One part of a queued reply to `c`; false (with the trace `text`) when
  // it could not be queued, or when there is no client.
  bool put(ConnectionRecord* c, const void* data, int n, const char* text);
  bool putHeader(ConnectionRecord* c, MSG& m, const char* text);
  void writeDcaReply(ConnectionRecord* c, MSG& m);
  void writePowerEnv(ConnectionRecord* c, MSG& m);

  ExtTrace tr;  // first: the members below trace through it
  ConnectionList connection_list;
  IoWatch io_watch;
  ServerSocket server_socket;
  ExtServer ext_server;
  int server_fd = 0;
  PktLib& pkt_ext;
  const Handlers handlers;
  PowerEnvironment powerEnv;
  std::uint32_t nextSerial = 1;
  bool accept_paused = false;       // the listening socket is out of the poll
  bool out_of_fds_logged = false;   // since the last accept that succeeded
  std::chrono::steady_clock::time_point accept_resume{};
};
