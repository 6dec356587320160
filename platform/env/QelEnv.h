// Where the system's files and peers are.
//
// Every file path of the system is written as it stands on a console
// ("/var/qel/log/ORV_Comm.log") and passes through qelPath(), which puts the
// value of QEL_ROOT in front of it when that variable is set, so that tests
// and the demo run in a folder of their own. Ports keep their defaults and
// can be moved by QEL_HWSERVER_PORT, QEL_EXT_PORT and QEL_TRACE_PORT. The
// hardware server is reached on this host's own name unless
// QEL_HWSERVER_HOST names another address (tests run two consoles on one
// host that way, each reaching the server at an address of its own).
//
// Pure functions of the environment; safe from any thread as long as nobody
// changes the environment meanwhile.
#pragma once

#include <string>

namespace qel {

// QEL_ROOT + path, or path when QEL_ROOT is unset or empty.
std::string qelPath(const std::string& path);

// Creates every missing folder above the file `path` (already rooted);
// returns 0, or -1 with errno set.
int makeParentDirs(const std::string& path);

inline constexpr int kHwServerPort = 8877;
inline constexpr int kExtPort = 9293;
inline constexpr int kTracePort = 5555;

int hwServerPort();  // QEL_HWSERVER_PORT or 8877
int extPort();       // QEL_EXT_PORT or 9293
int tracePort();     // QEL_TRACE_PORT or 5555

// QEL_HWSERVER_HOST, or `ownName` when it is unset or empty.
std::string hwServerHost(const std::string& ownName);

}  // namespace qel
