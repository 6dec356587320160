// The CSP table commands: size, open for reading or writing, read (printed
// as 64-bit entries for the route and path tables, 32-bit words
// otherwise), write (from the line or from the entries files
// "orvtest.routes.in" and "orvtest.paths.in"), close, and the adapter error
// file ids.
#pragma once

#include <cstdint>
#include <string>

#include "Command.h"

// Route tables (5, 0x8005) and path tables (6, 0x8006) hold 64-bit entries.
bool isRouteTable(std::uint32_t fileid);
bool isPathTable(std::uint32_t fileid);

// One id from the line: TSIZE, TROPEN, TCLOSE and TERROR.
class TableIdCmd : public Command {
 public:
  enum class Kind { Size, OpenRead, Close, Errors };
  TableIdCmd(PktTbl& t, Kind kind);
  int getargs(std::vector<int> args) override;
  int execute(std::vector<int> args) override;

 private:
  Kind kind_;
  std::uint32_t fileid = 0;
};

struct TSizeCmd : TableIdCmd { explicit TSizeCmd(PktTbl& t) : TableIdCmd(t, Kind::Size) {} };
struct TROpenCmd : TableIdCmd { explicit TROpenCmd(PktTbl& t) : TableIdCmd(t, Kind::OpenRead) {} };
struct TCloseCmd : TableIdCmd { explicit TCloseCmd(PktTbl& t) : TableIdCmd(t, Kind::Close) {} };
struct TErrorCmd : TableIdCmd { explicit TErrorCmd(PktTbl& t) : TableIdCmd(t, Kind::Errors) {} };

class TWOpenCmd : public Command {
 public:
  using Command::Command;
  int getargs(std::vector<int> args) override;
  int execute(std::vector<int> args) override;

 private:
  std::uint32_t fileid = 0, offset = 0, size = 0;
};

class TReadCmd : public Command {
 public:
  using Command::Command;
  int getargs(std::vector<int> args) override;
  int execute(std::vector<int> args) override;

 private:
  std::uint32_t fileid = 0, offset = 0, size = 0;
  std::uint32_t intword = 0;
  std::int64_t dbword = 0;
};

class TWriteCmd : public Command {
 public:
  static constexpr const char* Routefile = "orvtest.routes.in";
  static constexpr const char* Pathfile = "orvtest.paths.in";
  static constexpr std::size_t kBuffer = 1024;

  using Command::Command;
  // 0; 1 for a line refused (nothing is sent, the script goes on); -1 when
  // an entries file cannot be opened (the script stops).
  int getargs(std::vector<int> args) override;
  int execute(std::vector<int> args) override;

 private:
  int readEntries(bool route);

  std::uint32_t fileid = 0, offset = 0, size = 0, subtable = 0;
  std::uint8_t buffer[kBuffer] = {};
  std::string buf;
  std::int64_t dbword = 0;
};
