// The frame engineering utility: one object holds the whole program's
// state (its sessions, the command table's operand stores, the remembered
// read, mastership) and runs the single wait loop over its descriptors.
//
// Split over files by role: FxCommands.cpp (command loop, table, parsing,
// help, query), FxSessions.cpp (sessions and the wait loop), FxClient.cpp
// (the hardware-server connection, registration, discovery, framing),
// FxPassThrough.cpp (BPC pass-through, replies, asyncs, ack, echo),
// FxJtag.cpp (JTAG commands, their display and the scan). One thread.
#pragma once

#include <netdb.h>
#include <sys/time.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "FxIo.h"
#include "JMessage.h"
#include "Session.h"

namespace fx {

// The 30-byte hardware-server frame header, little-endian.
#pragma pack(push, 1)
struct HsHeader {
  std::uint32_t bop = 0xABABABAB;
  std::uint8_t major = 0;
  std::uint8_t minor = 0;
  std::uint16_t length = 0;
  std::uint32_t vport = 0;
  std::uint8_t cage_id = 0;
  std::uint8_t unused_1 = 0;
  JCorrelator corr;
};
#pragma pack(pop)
static_assert(sizeof(HsHeader) == 30);

constexpr std::uint32_t kNotGiven = 0xFADEDDAD;
constexpr std::size_t kMaxListRows = 100;
constexpr std::size_t kMaxSessions = 200;
constexpr int kMaxConnections = 20;
constexpr std::size_t kMaxFileDepth = 16;

enum Command_list : int {
  ACK = 0, BIAS, DEST, DUMP, ECHO, EXIT, FILE_CMD, HELP, HEX2BPC, IDS, INTERPOSERS, LOAD, MASTER, QUERY, POWER, READ,
  REGS, RESET, RING, SCAN, SHELL, STATUS, TEST, WRITE, WRITE_OK, READMEM, WRITEMEM, READORV, WRITEORV, ACKASYNC,
  I2CREAD, I2CWRITE, I2CREADI, I2CWRITEI, I2CREGS, SWREGS, LED, LAMPTEST, ATTNAS, LINKAS, MASTERAS, PORAS, RISERAS,
  LINKPOLL, ENGSTAT, ENGSTAT2, FANSPEED, SETFANSPEED, DCACLEAR, JTAGDEBUG, FRAMENUM, READCVPD, WRITECVPD, READVPD,
  WRITEVPD, BAD_CMD, COMMENT
};

struct Command_table {
  const char* Command;
  const char* Abbrev;
  const char* Description;
  const char* Help;
};
extern const Command_table ct[55];

enum Query_list : int { Q_ASYNCH = 0, Q_COUNTS, Q_DEST, Q_MTMS, Q_STATUS, Q_TIMES, Q_BAD };

class Fx {
 public:
  explicit Fx(FxIo& io);
  ~Fx();

  // --- command front end (FxCommands.cpp) ---
  // The program: "fx.args" from the arguments or standard input with a
  // prompt, then the wait loop. Returns the exit status.
  int run(int argc, char** argv);
  int read_command(Session& s);
  int parse_cmd(const std::string& line);
  int parse_lists(const std::string& text);
  void tokenize_string(const std::string& text);
  void help(const std::string& line);
  void query();
  void write_prompt(Session& s);
  // The command file nesting and dispatch of one parsed line.
  int dispatch(int cmd);

  // --- sessions and the wait loop (FxSessions.cpp) ---
  Session* add_session(int fd);
  void hs_session(Session& s, const std::string& name, std::uint32_t cage);
  void delete_session(Session& s) { s.session_state = INACTIVE; }
  Session* find_session(int fd, std::uint32_t vport, std::uint32_t cage);
  Session* find_session_soft(int fd, std::uint32_t vport, std::uint32_t cage);
  // Once the command source has ended: every connection none of whose
  // sessions awaits a reply (pending or queued) is
  // closed, all its sessions INACTIVE. Called at the end of the source and
  // after each reply or time-out from then on.
  void close_quiet_sockets();
  bool awaitsReply(const Session& s) const;
  // Runs until the program ends (returns its status), or in the waiting
  // mode until the command source is active again (returns -1).
  int session_select(bool waitForCommands);
  void suspend_stdin();
  void release_stdin();

  // --- hardware-server client (FxClient.cpp) ---
  void specify_dest(const std::string& text);
  Session* open_socket(const std::string& name, std::uint32_t cage);
  void send_registration(Session& s);
  void hs_send(Session& s, HsHeader& h, const std::uint8_t* payload, std::size_t len);
  int socket_read(Session& s);
  int hs_input(Session& s, const std::uint8_t* bytes, std::size_t count);
  int route_hs_message(Session& s, const HsHeader& h, const std::uint8_t* payload);
  int validate_resp(Session& s, const JCorrelator& reply);
  void tick(Session& s, const timeval& now);
  // The local host for the start-up line (IPv4 only): the host name, or
  // its alias when the name resolves to a loopback address and the host
  // has a second address and an alias. A name that can't be had or
  // resolved ends the program (FxExit 137) after its message.
  std::string our_host();
  // The same from the host name and what the resolver answered for it
  // (`entry` null: failed with `h_err`).
  std::string our_host(const std::string& name, const hostent* entry, int h_err);
  // When no hardware-server session exists, the local default destination.
  bool ensureDestination();
  // After a reply that answers this instance's request: the session is idle
  // again and its next queued frame goes out.
  void commonStep(Session& s, const JCorrelator& answered);
  // One discovery reply (or its time-out) in; the barrier at the last.
  void responseArrived(Session& socket);
  // The command source is read again when registration or discovery has
  // not completed after four reply deadlines (a discovery given up holds
  // its connection open no longer than its requests, see awaitsReply).
  void setupCheck(const timeval& t);

  // --- BPC pass-through (FxPassThrough.cpp) ---
  enum Kind { kUser, kInternal };
  void send_bpc(Session& s, HsHeader* h, const std::uint8_t* payload, std::size_t len, Kind kind);
  // To the BPA sessions of every connection, or of `connection` alone
  // (its socket session) when given.
  int send_all_bpc(const std::uint8_t* payload, std::size_t len, Kind kind, const Session* connection = nullptr);
  int send_all_ACTIVE(JMessage& m, std::size_t len);
  void send_JTAG(JMessage& m, std::size_t len, Session& dca);
  void send_DCA(Session& dca, const std::uint8_t* cmd, std::size_t len);
  int bpc_response(Session& bpa, const std::uint8_t* payload, const HsHeader& h);
  void query_mtms_response(Session& bpa, const std::uint8_t* payload, std::size_t len);
  void query_bpa_power_response(Session& bpa, const std::uint8_t* payload, std::size_t len);
  void BPA_status_change(Session& s, const HsHeader& h, const std::uint8_t* payload);
  void handle_bpc_asynch(Session& s, const std::uint8_t* payload, std::size_t len);
  void async_message(Session& s, const HsHeader& h, const std::uint8_t* payload);
  void ack_asynchs();
  void echo();
  void discovery_queries(Session& socket);

  // --- engineering commands (FxEngineering.cpp) ---
  // Runs one engineering row; false when the row is not one of them.
  bool engineering(int cmd);
  void send2bpc(const std::uint8_t* bytes, std::size_t len);
  void bpc71cmd(std::uint8_t major, std::uint8_t minor, std::uint8_t ring, std::uint8_t chip, std::uint8_t words,
                std::uint8_t regs, const std::uint8_t* data);
  void bpc70cmd(std::uint8_t major, std::uint8_t minor, std::uint8_t ring, std::uint8_t checksum, std::uint8_t words,
                std::uint8_t bits, const std::uint8_t* data);
  void bpc78cmd(std::uint8_t command, std::uint8_t hi, std::uint8_t lo, std::uint8_t count, const std::uint8_t* data);
  void bias_power_supply();
  void memory_read();
  void memory_write();
  void write_orv_memory();
  void ack_async();
  void i2c_read();
  void i2c_write();
  void i2c_readi();
  void i2c_writei();
  void led_commands();
  void attn_async();
  void set_fan_speed();
  void jtag_debug();
  void jdb70(std::uint8_t minor, std::uint8_t d0, std::uint8_t d1);
  void frame_number();
  void chassis_vpd_r();
  void chassis_vpd_w();
  void vpd_r();
  void vpd_w();
  void hex2bpc();

  // --- JTAG commands (FxJtag.cpp) ---
  void jtag_read();
  void jtag_write();
  void IDs();
  void interposers();
  void reset();
  void power();
  void specify_ring();
  void scan_start();
  void sw_response(Session& dca, const JMessage& m);
  void scan(Session& dca, const std::uint8_t* reply, std::size_t len, bool timedOut);
  void scan_msg(Session& dca, std::uint8_t minor, std::uint8_t words, std::uint8_t bits, const std::uint8_t* data,
                std::size_t dataLen);

  FxIo& io;

  // Operand stores of the line being run.
  std::uint32_t arg[3] = {kNotGiven, kNotGiven, kNotGiven};
  std::uint32_t list_count[3] = {kNotGiven, kNotGiven, kNotGiven};
  std::uint32_t list_args[kMaxListRows][3] = {};
  std::string file_name, dest_text, hex_string, key_word;
  std::string token[5];

  // Program-wide values.
  std::uint32_t current_cage = 7;
  timeval start_time = {};
  std::uint32_t instance_tag = 0;
  bool master = false;
  bool write_ok = false;
  bool prompt_delay_needed = false;
  int prompt_delay_limit = 0;
  int pending_read_ctr = 0;
  bool close_on_last_response = false;
  std::size_t file_depth = 0;
  std::uint32_t ring_target = 0;
  int connections = 0;
  timeval setup_started = {};

  // Engineering command state: the 0x71 and 0x70 sequence counters and
  // the JTAG debug mode with the status register last written.
  std::uint8_t x71_seq = 0;
  std::uint8_t x70_seq = 0;
  int jdb_mode = 0;
  std::uint8_t jdb_sr = 0xF0;

  // The remembered read: chips, their count and the registers.
  JChipList read_chips = {0, 0};
  int read_chip_count = -1;
  std::vector<std::uint32_t> read_regs;

  // Registries: every session (newest first) and the open-session table.
  std::vector<std::unique_ptr<Session>> chain;
  std::vector<Session*> open_session;
  int maxfd = -1;
  Session* command = nullptr;  // the command source

 private:
  int dispatchOne(int cmd);
  void runFile();
  Session* newest_first(std::size_t i) { return chain[chain.size() - 1 - i].get(); }
  std::string last_line;  // the line being run (help reads its second word)
  friend struct FxTestAccess;
};

// Thrown to end the program with a status (0 or 137); run() catches it.
struct FxExit {
  int status;
};

// Now as a timeval; the reply deadline 3.141593 s from now.
timeval now();
timeval replyDeadline(const timeval& from);

}  // namespace fx
