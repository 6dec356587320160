// Fx: the command front end. Program start, the command sources (standard
// input with a prompt, "fx.args", nested command files), parsing of a line
// into the operand stores, dispatch, help and the query report.
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "Fx.h"

namespace fx {

namespace {

struct Query_table {
  const char* Type;
  const char* Abbrev;
};
// query() uses the row index itself as the Q_ code, so the rows must stay in the order of the Q_
// constants.
constexpr Query_table qt[6] = {{"asynch", "a"}, {"counts", "c"}, {"dest", "d"},
                               {"mtms", "m"},   {"status", "s"}, {"times", "t"}};

// The cast matters: the ctype functions are undefined for a negative char, which a byte above 0x7f
// can be.
bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Consumes hex digits from `pos` and leaves `pos` on the first other character: "1f)" gives 1,
// then 1 << 4 | 15 = 31. Without any digit it returns 0 and does not move, so callers test isHex()
// first. Past eight digits only the low 32 bits remain.
std::uint32_t readHex(const std::string& s, std::size_t& pos) {
  std::uint32_t v = 0;
  while (pos < s.size() && isHex(s[pos])) {
    char c = s[pos++];
    v = v << 4 | static_cast<std::uint32_t>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                                                                                      : std::tolower(c) - 'a' + 10);
  }
  return v;
}

// The first word of `s` from `pos` and where it ends.
std::string wordAt(const std::string& s, std::size_t pos, std::size_t most) {
  while (pos < s.size() && isBlank(s[pos])) ++pos;
  std::size_t end = pos;
  while (end < s.size() && !std::isspace(static_cast<unsigned char>(s[end]))) ++end;
  // `most` caps the length of the word; when only blanks are left the result is an empty string,
  // which callers read as "not given".
  return s.substr(pos, std::min(end - pos, most));
}

// Exact, case-sensitive match on name or abbreviation, where the first matching row wins. The row
// number doubles as the command code in parse_cmd() and dispatch(), so the table order and those
// constants must agree.
int findCommand(const std::string& w) {
  for (int i = 0; i < 55; ++i)
    if (w == ct[i].Command || w == ct[i].Abbrev) return i;
  return -1;
}

std::string hostShort(const Session& s) { return s.host_and_port.substr(0, 8); }

}  // namespace

Fx::Fx(FxIo& i) : io(i) {}
Fx::~Fx() {
  for (auto& s : chain) {
    // The command session's stream is left out because it is either stdin or the "fx.args" stream
    // that run() opened.
    if (s->f_stream && s.get() != command) std::fclose(s->f_stream);
  }
}

// Sets up the command session and hands control to session_select(). The result is the process
// status: 137 if "fx.args" can't be written or read, the status carried by an FxExit, otherwise 0.
int Fx::run(int argc, char** argv) {
  start_time = now();
  instance_tag = static_cast<std::uint32_t>(start_time.tv_sec + start_time.tv_usec);
  std::time_t t = start_time.tv_sec;
  char when[64];
  std::tm tm{};
  ::localtime_r(&t, &tm);
  std::strftime(when, sizeof when, "%a %b %e %H:%M:%S %Y", &tm);
  FXLOG(io, " - JTAG Utility - Compiled: %s %s", __DATE__, __TIME__);
  std::string host;
  try {
    host = our_host();
  } catch (const FxExit& e) {
    io.flush();
    return e.status;
  }
  FXLOG(io, "Started on host: %s - %s", host.c_str(), when);

  std::FILE* in = stdin;
  // Arguments are replayed as a command file. A leading '-' is dropped and starts a new line, so
  // `-dest h1 -read 10` becomes an empty line, "dest h1 " and "read 10 ". The empty first line is
  // parsed as a comment.
  if (argc > 1) {
    std::FILE* args = std::fopen("fx.args", "w");
    if (!args) {
      io.print("Can't open \" %s \" for write \n", "fx.args");
      return 137;
    }
    for (int i = 1; i < argc; ++i) {
      if (argv[i][0] == '-')
        std::fprintf(args, "\n%s ", argv[i] + 1);
      else
        std::fprintf(args, "%s ", argv[i]);
    }
    std::fputs("\n", args);
    // Closing writes out the buffered text; it has to happen before the file is opened again for
    // reading.
    std::fclose(args);
    in = std::fopen("fx.args", "r");
    if (!in) {
      io.print("Can't open \"%s\" for read. errno=%d \n", "fx.args", errno);
      return 137;
    }
  }
  // Unbuffered, so that the wait loop sees every line that is not read yet.
  std::setvbuf(in, nullptr, _IONBF, 0);
  command = add_session(::fileno(in));
  command->f_stream = in;
  if (argc <= 1) {
    // Only interactive input gets a prompt; with arguments the callback stays unset.
    command->prompt_callback = [this](Session& s) { write_prompt(s); };
    io.print("> ");
    io.flush();
  }
  command->session_state = ACTIVE;
  command->session_type = FILE_READ;
  command->read_callback = [this](Session& s) { return read_command(s); };
  try {
    session_select(false);
  } catch (const FxExit& e) {
    io.flush();
    return e.status;
  }
  return 0;
}

// Runs one line from the session's current stream. 0 means carry on and -1 means stop; runFile()
// loops on this value.
int Fx::read_command(Session& s) {
  // runFile() calls this repeatedly without going back to the session_select() in run(), so a
  // suspended session has to enter the select from here before it takes another line.
  if (s.session_state == SUSPENDED) session_select(true);
  // fgets stores at most 199 characters; the rest of a longer line is returned by the next call
  // and parsed as a line of its own.
  char line[200];
  if (!std::fgets(line, sizeof line, s.f_stream)) {
    // End of a nested file only ends the runFile() loop. At the outermost level the session goes
    // inactive instead and 0 is returned, with close_on_last_response set for the replies still
    // due.
    if (file_depth > 0) return -1;
    s.session_state = INACTIVE;
    close_on_last_response = true;
    close_quiet_sockets();
    return 0;
  }
  std::string text(line);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  // Kept because help() needs the whole line, not just the operand stores.
  last_line = text;
  int cmd = parse_cmd(text);
  int rc = dispatch(cmd);
  prompt_delay_needed = true;
  return rc;
}

// Returns the command's row in `ct`, or COMMENT or BAD_CMD. All operand stores are reset first so
// that nothing carries over from the previous line. list_args is not cleared here, so list_count
// decides which of its rows are valid.
int Fx::parse_cmd(const std::string& line) {
  for (auto& a : arg) a = kNotGiven;
  for (auto& c : list_count) c = kNotGiven;
  file_name.clear();
  dest_text.clear();
  hex_string.clear();
  key_word.clear();
  for (auto& t : token) t.clear();
  std::size_t pos = 0;
  while (pos < line.size() && line[pos] == ' ') ++pos;
  if (pos >= line.size() || line[pos] == '\n' || line[pos] == '#') {
    FXLOG(io, "Comment: %s", line.c_str());
    return COMMENT;
  }
  FXLOG(io, "Request: %s", line.c_str());
  const unsigned char first = static_cast<unsigned char>(line[pos]);
  // Only spaces were skipped above, so a line starting with a tab arrives here and is a shorthand
  // read: tab, "10 20" gives READ with arg[0] = 0x10 and arg[1] = 0x20. If no number can be read,
  // the line is a bad command.
  if (!std::isgraph(first)) {
    unsigned long v[3];
    int n = std::sscanf(line.c_str() + pos, "%lx %lx %lx", &v[0], &v[1], &v[2]);
    for (int i = 0; i < n; ++i) arg[i] = static_cast<std::uint32_t>(v[i]);
    return n >= 1 ? READ : BAD_CMD;
  }
  char word[200] = {};
  unsigned long v[3];
  // Up to three hex numbers after the word go into `arg` for every command; the cases below
  // overwrite them where the operands have another form. TEST relies on this pass alone: "test 89"
  // gives 0x89.
  int n = std::sscanf(line.c_str() + pos, "%199s %lx %lx %lx", word, &v[0], &v[1], &v[2]);
  if (n < 1) return BAD_CMD;
  for (int i = 0; i + 1 < n; ++i) arg[i] = static_cast<std::uint32_t>(v[i]);
  int row = findCommand(word);
  if (row < 0) return BAD_CMD;
  std::size_t rest = pos + std::strlen(word);
  while (rest < line.size() && isBlank(line[rest])) ++rest;
  const std::string r = line.substr(std::min(rest, line.size()));
  switch (row) {
    case ACK: case EXIT: case HELP: case IDS: case INTERPOSERS: case MASTER: case STATUS: case TEST:
    case WRITE_OK: case READORV: case LAMPTEST: case LINKAS: case MASTERAS: case PORAS: case RISERAS:
    case LINKPOLL: case FANSPEED: case DCACLEAR:
      break;
    case DEST: dest_text = wordAt(r, 0, 199); break;
    case DUMP: {
      unsigned long a = 0, b = 0;
      char f[200] = {};
      int k = std::sscanf(r.c_str(), "%lx %lx %199s", &a, &b, f);
      // An operand that did not scan is set back to kNotGiven, which is what dispatch() checks
      // before it accepts a dump.
      arg[0] = k >= 1 ? static_cast<std::uint32_t>(a) : kNotGiven;
      arg[1] = k >= 2 ? static_cast<std::uint32_t>(b) : kNotGiven;
      if (k >= 3) file_name = f;
      break;
    }
    case ECHO: {
      long a = 0, b = 0;
      int k = std::sscanf(r.c_str(), "%ld %ld", &a, &b);
      // Echo operands are decimal: "echo 10" was stored as 16 by the hex pass and becomes 10 here.
      arg[0] = k >= 1 ? static_cast<std::uint32_t>(a) : kNotGiven;
      arg[1] = k >= 2 ? static_cast<std::uint32_t>(b) : kNotGiven;
      break;
    }
    case FILE_CMD: file_name = wordAt(r, 0, 199); break;
    case HEX2BPC: hex_string = wordAt(r, 0, 199); break;
    case LOAD: {
      char f[200] = {};
      unsigned long a = 0, b = 0;
      int k = std::sscanf(r.c_str(), "%199s %lx %lx", f, &a, &b);
      if (k >= 1) file_name = f;
      // The numbers follow the file name, so the values of the general pass are shifted by one:
      // "load abc 10" first gave arg[0] = 0xabc, and here arg[0] becomes 0x10 and arg[1]
      // kNotGiven.
      arg[0] = k >= 2 ? static_cast<std::uint32_t>(a) : kNotGiven;
      arg[1] = k >= 3 ? static_cast<std::uint32_t>(b) : kNotGiven;
      break;
    }
    case QUERY: case POWER: key_word = wordAt(r, 0, 19); break;
    case READ: case REGS: case WRITE:
      // parse_lists() has already printed the reason; COMMENT makes dispatch() do nothing more.
      if (parse_lists(r) != 0) return COMMENT;
      break;
    case RESET: case RING: case SCAN: {
      long a = 0;
      // Decimal replaces the hex reading, so "ring 10" selects 10 and not 16. Without an operand
      // arg[0] stays kNotGiven.
      if (std::sscanf(r.c_str(), "%ld", &a) == 1) arg[0] = static_cast<std::uint32_t>(a);
      break;
    }
    // The rest of the line is kept whole, blanks included, since it is a complete shell command.
    case SHELL: file_name = r.substr(0, 199); break;
    default: tokenize_string(r); break;
  }
  return row;
}

// Reads up to three operands, each a hex number or a parenthesised list, into the columns of
// list_args. "(10 14:16) 5" fills column 0 with 0x10, 0x14, 0x15, 0x16 (count 4) and column 1 with
// 5 (count 1). Returns -1 after printing a message on bad input. "()" counts as 0, which differs
// from kNotGiven for an absent operand.
int Fx::parse_lists(const std::string& text) {
  std::size_t pos = 0;
  for (int list = 0; list < 3; ++list) {
    while (pos < text.size() && isBlank(text[pos])) ++pos;
    if (pos >= text.size() || text[pos] == '\n') return 0;
    std::vector<std::uint32_t> values;
    // Captures `pos` by reference, so the message shows the text from the point where parsing
    // stopped.
    auto bad = [&] {
      io.print("Can't interpret input in %s   starting at %s", text.c_str(), text.c_str() + pos);
      return -1;
    };
    if (text[pos] == '(') {
      ++pos;
      for (;;) {
        while (pos < text.size() && isBlank(text[pos])) ++pos;
        if (pos >= text.size() || text[pos] == '\n') {
          FXLOG(io, "Final parenthesis missing.  Adding it at the end of the line.");
          break;
        }
        if (text[pos] == ')') {
          ++pos;
          break;
        }
        if (text[pos] == ':') {
          io.print("A range must have an initial value.\n");
          return -1;
        }
        if (!isHex(text[pos])) return bad();
        std::uint32_t a = readHex(text, pos);
        // Looks past blanks without moving `pos`, so that "10 : 14" is also a range while "10 14"
        // remains two values.
        std::size_t look = pos;
        while (look < text.size() && isBlank(text[look])) ++look;
        if (look < text.size() && text[look] == ':') {
          pos = look + 1;
          while (pos < text.size() && isBlank(text[pos])) ++pos;
          if (pos >= text.size() || !isHex(text[pos])) return bad();
          std::uint32_t b = readHex(text, pos);
          // Equal ends are refused too: "10:10" is an error, and a single value has to be written
          // as "10".
          if (b <= a) {
            io.print("The end of a range must exceed the start.\n");
            return -1;
          }
          // Values beyond kMaxListRows are dropped without a message; the cap also bounds the rows
          // written to list_args below.
          for (std::uint32_t x = a; x <= b && values.size() < kMaxListRows; ++x) values.push_back(x);
        } else if (values.size() < kMaxListRows) {
          values.push_back(a);
        }
      }
    } else if (isHex(text[pos])) {
      values.push_back(readHex(text, pos));
    } else {
      return bad();
    }
    list_count[list] = static_cast<std::uint32_t>(values.size());
    for (std::size_t j = 0; j < values.size(); ++j) list_args[j][list] = values[j];
  }
  return 0;
}

// Splits at spaces, commas and newlines into at most five tokens. Separators inside double quotes
// don't split, and the quotes stay in the token: `a "b c",d` gives `a`, `"b c"` and `d`. An
// unclosed quote runs to the end of the text.
void Fx::tokenize_string(const std::string& text) {
  std::size_t pos = 0;
  auto sep = [](char c) { return c == ' ' || c == ',' || c == '\n'; };
  for (int t = 0; t < 5; ++t) {
    while (pos < text.size() && sep(text[pos])) ++pos;
    if (pos >= text.size()) return;
    // The fifth token takes everything left, separators included: "1 2 3 4 5 6" ends with "5 6".
    if (t == 4) {
      token[t] = text.substr(pos);
      return;
    }
    std::size_t start = pos;
    bool quoted = false;
    while (pos < text.size()) {
      if (text[pos] == '"') quoted = !quoted;
      else if (!quoted && sep(text[pos])) break;
      ++pos;
    }
    token[t] = text.substr(start, pos - start);
  }
}

// Skips the help command's own word, then looks up the next one. An unknown topic prints "What?"
// and falls through to the full command list.
void Fx::help(const std::string& line) {
  std::size_t pos = 0;
  while (pos < line.size() && isBlank(line[pos])) ++pos;
  while (pos < line.size() && !isBlank(line[pos])) ++pos;
  const std::string w = wordAt(line, pos, 199);
  if (!w.empty()) {
    int row = findCommand(w);
    if (row >= 0) {
      io.print("\n%s  %s\n\n", w.c_str(), ct[row].Description);
      io.print("%s\n", ct[row].Help);
      return;
    }
    io.print("\n     What?\n\n");
  }
  io.print("Switch JTAG Utility - Compiled: %s %s\n", __DATE__, __TIME__);
  for (const Command_table& r : ct) {
    // A single blank in Abbrev marks a command without an abbreviation; parsed words hold no
    // blanks, so it can't be matched by input.
    if (std::strcmp(r.Abbrev, " ") == 0)
      io.print("%10s  %s  - %s \n", r.Command, r.Abbrev, r.Description);
    else
      io.print("%10s (%s) - %s \n", r.Command, r.Abbrev, r.Description);
  }
}

void Fx::query() {
  int q = Q_BAD;
  // Full names are tried before abbreviations, and the Q_BAD test ends both loops at the first
  // hit.
  for (int i = 0; i < 6 && q == Q_BAD; ++i)
    if (key_word == qt[i].Type) q = i;
  for (int i = 0; i < 6 && q == Q_BAD; ++i)
    if (key_word == qt[i].Abbrev) q = i;
  if (q == Q_BAD) {
    FXLOG(io, "No query operand supplied - defaulting to \"status\".");
    q = Q_STATUS;
  }
  if (open_session.empty()) {
    io.print("No connections are active.  (Use \"dest\".)\n");
    return;
  }
  for (Session* s : open_session) {
    char line[300];
    switch (q) {
      case Q_ASYNCH: {
        // Sessions without a stored asynch, or whose asynch needs no acknowledgement, are left out
        // of the report.
        if (!s->has_asynch || s->ack_state == NO_ACK_REQUIRED) continue;
        const auto& a = s->last_asynch;
        // The DCA sequence number is two bytes, high byte first: 0x01 0x02 prints 258. The BPA one
        // is the single byte at index 2. A message too short to hold it shows 0.
        if (s->dest_type == DCA)
          io.print("%3d: DCA Seq = %d: ", s->session_number, (a.size() > 7 ? a[6] << 8 | a[7] : 0));
        else
          io.print("%3d: BPA Seq = %d: ", s->session_number, a.size() > 2 ? a[2] : 0);
        for (std::size_t i = 0; i < a.size(); ++i) io.print(i % 4 == 3 ? "%02x " : "%02x", a[i]);
        io.print("\n");
        continue;
      }
      case Q_COUNTS:
        std::snprintf(line, sizeof line, "%3d: %.8s ...:%d Msgs in: %d out: %d  Bytes in: %d out: %d",
                      s->session_number, hostShort(*s).c_str(), s->cage, s->perf.msgs_received, s->perf.msgs_sent,
                      s->perf.bytes_received, s->perf.bytes_sent);
        break;
      case Q_DEST:
        std::snprintf(line, sizeof line, "%3d: %s:%d (%08x) %s %s", s->session_number, s->host_and_port.c_str(),
                      s->cage, s->vport, sessionStateName(s->session_state), destTypeName(s->dest_type));
        break;
      case Q_MTMS: {
        io.print("%3d: %.8s ...:%d  %s ", s->session_number, hostShort(*s).c_str(), s->cage,
                 destTypeName(s->dest_type));
        // Exactly 15 bytes are shown with no regard to a terminator, so unset or binary bytes
        // appear as hex.
        for (int i = 0; i < 15; ++i) {
          const unsigned char c = s->mtms[i];
          if (std::isprint(c))
            io.print("%c", c);
          else
            io.print(" 0x%02x", c);
        }
        io.print("\n");
        continue;
      }
      case Q_STATUS:
        std::snprintf(line, sizeof line, "%3d: %.8s ...:%d %s, %s", s->session_number, hostShort(*s).c_str(),
                      s->cage, sessionStateName(s->session_state), responseStateName(s->response_state));
        break;
      case Q_TIMES: {
        // response_ct can exceed the 16 stamp pairs read here: 3 responses use slots 0 to 2, 40
        // use all 16. The order of the slots doesn't affect min, average or max.
        const std::uint32_t n = std::min<std::uint32_t>(s->perf.response_ct, 16);
        char text[120];
        if (n == 0) {
          std::snprintf(text, sizeof text, "No responses received from this destination");
        } else {
          double lo = 1e30, hi = 0, sum = 0;
          for (std::uint32_t i = 0; i < n; ++i) {
            const timeval& a = s->perf.send_stamp[i];
            const timeval& b = s->perf.recv_stamp[i];
            // The microsecond part may be negative and still adds up: sent at 5.9 s and received
            // at 6.1 s gives 1 - 0.8 = 0.2.
            double d = static_cast<double>(b.tv_sec - a.tv_sec) + static_cast<double>(b.tv_usec - a.tv_usec) / 1e6;
            lo = std::min(lo, d);
            hi = std::max(hi, d);
            sum += d;
          }
          std::snprintf(text, sizeof text, "Min/avg/max last %u msgs: %12.8f/%12.8f/%12.8f", n, lo, sum / n, hi);
        }
        std::snprintf(line, sizeof line, "%3d: %.8s ...:%d %s", s->session_number, hostShort(*s).c_str(), s->cage,
                      text);
        break;
      }
      default: continue;
    }
    // Reached by the cases that filled `line`; asynch and mtms print piecemeal and `continue`, so
    // they bypass this log entry.
    io.print("%s\n", line);
    FXLOG(io, "%s", line);
  }
}

// The counter drops only while reads are pending, because the && stops early otherwise. Starting
// at 3, two calls return silently and the third prints.
void Fx::write_prompt(Session&) {
  // With read replies outstanding the prompt waits up to `prompt_delay_limit`
  // idle intervals for them (so it follows their lines), then comes anyway.
  if (pending_read_ctr != 0 && prompt_delay_limit-- > 1) return;
  io.print("> ");
  io.flush();
  prompt_delay_needed = false;
}

// Only EXIT returns -1. A bad command or a failed operation still returns 0, so a command file
// carries on with its next line. An EXIT inside a nested file ends just that file, since the
// FILE_CMD case returns 0 to the outer reader.
int Fx::dispatch(int cmd) {
  switch (cmd) {
    case BAD_CMD: io.print("Unrecognized fx request.  Enter \"help\" for info.\n"); return 0;
    case COMMENT: return 0;
    case EXIT: return -1;
    case FILE_CMD: runFile(); return 0;
    case HELP: help(last_line); return 0;
    case MASTER: master = true; return 0;
    case WRITE_OK:
      write_ok = true;
      // Enabling writes also removes the prompt for the rest of the session.
      if (command) command->prompt_callback = nullptr;
      return 0;
    case SHELL: {
      std::string run = file_name;
      // With no operand the user's own shell is started.
      if (run.empty()) {
        const char* sh = std::getenv("SHELL");
        if (!sh || !*sh) {
          io.print("No shell to run: SHELL is not set.\n");
          return 0;
        }
        run = sh;
      }
      // Flushed first so that earlier output appears ahead of what the child prints.
      io.flush();
      // system() blocks until the child ends, so no session is served in the meantime.
      int rc = std::system(run.c_str());
      (void)rc;
      return 0;
    }
    case TEST:
      if (arg[0] == 0 || arg[0] == 2 || arg[0] == 0x89)
        io.print("Test successful\n");
      else
        io.print("Unrecognized test number - check help\n");
      return 0;
    case DUMP: {
      if (file_name.empty()) {
        io.print("Dump function requires a filename - enter \"help\" for info\n");
        return 0;
      }
      if (arg[0] == kNotGiven) {
        io.print("Dump function requires a target address - enter \"help\" for info\n");
        return 0;
      }
      if (arg[1] == kNotGiven) {
        io.print("Dump function requires a byte count - enter \"help\" for info\n");
        return 0;
      }
      std::FILE* f = std::fopen(file_name.c_str(), "w");
      if (!f) {
        io.print("Can't open \" %s \" \n", file_name.c_str());
        return 0;
      }
      std::fclose(f);
      io.print("Dumping %d bytes to %s\n", static_cast<int>(arg[1]), file_name.c_str());
      io.print("Wandered into dump\n");
      io.print("Dumped %d bytes in %13.9f seconds - %9.0f bytes per second\n", 0, 0.0, 0.0);
      return 0;
    }
    case LOAD: io.print("Add more code here\n"); return 0;
    case REGS:
      io.print("BCCI regs: \n");
      io.print("%20s   LI_Slave     Chan A      Chan B\n", " ");
      for (int i = 0; i < 8; ++i) io.print("\n");
      return 0;
    case QUERY: query(); return 0;
    case ACK: ack_asynchs(); return 0;
    case ECHO: echo(); return 0;
    case DEST: specify_dest(dest_text); return 0;
    case IDS: IDs(); return 0;
    case INTERPOSERS: interposers(); return 0;
    case POWER: power(); return 0;
    case READ: jtag_read(); return 0;
    case WRITE: jtag_write(); return 0;
    case RESET: reset(); return 0;
    case RING: specify_ring(); return 0;
    case SCAN: scan_start(); return 0;
    default:
      // Rows without a case of their own go here, with the operands that parse_cmd() stored.
      engineering(cmd);
      return 0;
  }
}

// Runs a nested command file on the same command session by swapping its stream, then puts the
// outer stream back so that reading resumes after the line that named the file.
void Fx::runFile() {
  // The limit also stops a file that names itself from recursing without end.
  if (file_depth >= kMaxFileDepth) {
    io.print("Command files nest at most %d deep; \"%s\" not read.\n", static_cast<int>(kMaxFileDepth),
             file_name.c_str());
    return;
  }
  std::FILE* f = std::fopen(file_name.c_str(), "r");
  // Saved before the ".fx" attempt can change errno, so the message reports why the name as given
  // failed.
  int err = errno;
  std::string alt = file_name + ".fx";
  if (!f) f = std::fopen(alt.c_str(), "r");
  if (!f) {
    io.print("Can't open \"%s\" or \"%s\" for read. errno=%d \n", file_name.c_str(), alt.c_str(), err);
    return;
  }
  std::FILE* outer = command->f_stream;
  command->f_stream = f;
  // A depth above 0 tells read_command() to return -1 at end of file, which is what ends the loop
  // below.
  ++file_depth;
  while (read_command(*command) == 0) {
  }
  --file_depth;
  std::fclose(f);
  command->f_stream = outer;
}

}  // namespace fx
