/*
 * Turns a constructor's arguments into one line of text and appends it to the event log file. A
 * head builder makes the time, class and numbers, the append helpers add the quoted or hex data in
 * argument order, and writeLine comes last. Because nothing touches the file before that step,
 * arguments rejected with EINVAL leave no partial entry. The file is opened anew for each entry.
 */
#include "EventLog.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "QelEnv.h"
#include "QelFile.h"

namespace qel {
std::string eventLogPath() { return qelPath("/var/qel/log/eventlog.txt"); }
}  // namespace qel

namespace {

std::string stamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// A text as one quoted token: quotes, backslashes and control characters
// escaped, so an entry is always exactly one line.
void appendQuoted(std::string& line, const char* text, std::size_t max) {
  line += '"';
  for (std::size_t i = 0; i < max && text[i] != '\0'; ++i) {
    // Unsigned, so that bytes from 0x80 up do not compare as negative and fall under 0x20; they
    // pass through unchanged, while a tab (9) becomes the four characters \x09.
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      line += '\\';
      line += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02x", c);
      line += esc;
    } else {
      line += static_cast<char>(c);
    }
  }
  line += '"';
}

// The high half of a byte goes first, so 0x0a gives "0a". With a length of 0 the pointer is never
// read and may be null.
void appendHex(std::string& line, const unsigned char* bytes, std::size_t len) {
  static const char digits[] = "0123456789abcdef";
  for (std::size_t i = 0; i < len; ++i) {
    line += digits[bytes[i] >> 4];
    line += digits[bytes[i] & 0xf];
  }
}

void appendFields(std::string& line, int count, va_list args) {
  for (int i = 0; i < count; ++i) {
    int kind = va_arg(args, int);
    int size = va_arg(args, int);
    const void* value = va_arg(args, const void*);
    line += ' ';
    // The dash keeps the field's place on the line. Testing the size here also stops a negative
    // one from turning into a huge length in the casts below.
    if (value == nullptr || size <= 0) {
      line += "-";
    } else if (kind == 1) {
      appendQuoted(line, static_cast<const char*>(value), static_cast<std::size_t>(size));
    } else if (kind == 3 && size == 4) {
      std::int32_t v;
      // Copied because the caller's pointer need not be aligned for a 32-bit integer. A kind 3
      // field of another size, say 2 bytes, goes to hex instead.
      std::memcpy(&v, value, sizeof v);
      line += std::to_string(v);
    } else {
      appendHex(line, static_cast<const unsigned char*>(value), static_cast<std::size_t>(size));
    }
  }
}

// The data sections of a microcode entry: length, section code, pointer.
// A section of code 4 is a text; any other is shown in hex.
void appendSections(std::string& line, int count, va_list args) {
  for (int i = 0; i < count; ++i) {
    int size = va_arg(args, int);
    int code = va_arg(args, int);
    const void* value = va_arg(args, const void*);
    line += ' ';
    if (value == nullptr || size <= 0) {
      line += "-";
    } else if (code == 4) {
      appendQuoted(line, static_cast<const char*>(value), static_cast<std::size_t>(size));
    } else {
      appendHex(line, static_cast<const unsigned char*>(value), static_cast<std::size_t>(size));
    }
  }
}

// The sections of a hardware error entry: length, section number, characters.
void appendNumberedSections(std::string& line, int count, va_list args) {
  if (count < 0) throw EINVAL;
  line += " sections=" + std::to_string(count);
  for (int i = 0; i < count; ++i) {
    unsigned int size = va_arg(args, unsigned int);
    int number = va_arg(args, int);
    const char* value = va_arg(args, const char*);
    if (number < 0 || (value == nullptr && size > 0)) throw EINVAL;
    char head[24];
    std::snprintf(head, sizeof head, " 0x%02x:", static_cast<unsigned>(number));
    line += head;
    appendHex(line, reinterpret_cast<const unsigned char*>(value), size);
  }
}

void writeLine(std::string line) {
  line += '\n';
  std::string path = qel::eventLogPath();
  // Only a regular file at the name takes the entry: a FIFO would hold the
  // open for good, a link would put the entry where it points.
  qel::RegularFile file;
  int rc = file.openAppend(path, 0644);
  if (rc != 0 && errno == ENOENT) {
    // Its folders are made only when they are missing, not per entry.
    qel::makeParentDirs(path);
    rc = file.openAppend(path, 0644);
  }
  // This also catches a failure to make the folders, as the second open then fails too. errno is
  // copied into the exception before unwinding destroys file.
  if (rc != 0) throw errno;
  ssize_t n = ::write(file.fd(), line.data(), line.size());
  // A short write counts as EIO and is not continued: the rest would be a second write, which
  // another writer's entry could precede.
  if (n != static_cast<ssize_t>(line.size())) throw(n < 0 ? errno : EIO);
}

std::string systemHead(unsigned short event, const char* name) {
  std::string line = stamp() + " SystemEvent " + std::to_string(event) + " " + (name ? name : "-");
  return line;
}

std::string errorHead(const char* cls, unsigned char logType, unsigned short eventId, unsigned int flags,
                      unsigned long long erc, const char* text, const unsigned char* data,
                      unsigned int dataLen) {
  char nums[96];
  // The longest result, with every number at its maximum, is 51 characters, so nums cannot cut it.
  // The erc is padded to 16 digits, the flags are not.
  std::snprintf(nums, sizeof nums, " %u %u flags=0x%x erc=0x%016llx ", logType, eventId, flags, erc);
  std::string line = stamp() + " " + cls + nums;
  appendQuoted(line, text ? text : "", 4096);
  if (data != nullptr && dataLen > 0) {
    line += " data=";
    appendHex(line, data, dataLen);
  }
  return line;
}

}  // namespace

// The variadic constructors share this tail: fields, then the line.
#define APPEND_FIELDS_AND_WRITE(line, count)  \
  do {                                        \
    va_list args;                             \
    va_start(args, count);                    \
    appendFields(line, count, args);          \
    va_end(args);                             \
    writeLine(std::move(line));               \
  } while (0)

SNSystemEventLog::SNSystemEventLog(unsigned short event, const char* name) {
  writeLine(systemHead(event, name));
}

SNSystemEventLog::SNSystemEventLog(unsigned short event, const char* name, int count, ...) {
  std::string line = systemHead(event, name);
  // A macro, because va_start works only in the variadic function itself and needs its last named
  // parameter, here count.
  APPEND_FIELDS_AND_WRITE(line, count);
}

SNSwtHWErrLog::SNSwtHWErrLog(unsigned char logType, unsigned short eventId, unsigned int flags,
                             unsigned long long erc, const char* text, const unsigned char* data,
                             unsigned int dataLen) {
  writeLine(errorHead("SwtHWErr", logType, eventId, flags, erc, text, data, dataLen));
}

SNSwtHWErrLog::SNSwtHWErrLog(unsigned char logType, unsigned short eventId, unsigned int flags,
                             unsigned long long erc, const char* text, const unsigned char* data,
                             unsigned int dataLen, int sections, ...) {
  // Checked first, since appendHex would read through the null pointer.
  if (data == nullptr && dataLen > 0) throw EINVAL;
  // The head is asked for no data and the field is added below, so that it is there even for a
  // block of length 0; errorHead would leave it out.
  std::string line = errorHead("SwtHWErr", logType, eventId, flags, erc, text, nullptr, 0);
  line += " data=";
  appendHex(line, data, dataLen);
  va_list args;
  va_start(args, sections);
  // va_end must run in the function that called va_start, also when a bad section throws.
  try {
    appendNumberedSections(line, sections, args);
  } catch (...) {
    va_end(args);
    throw;
  }
  va_end(args);
  writeLine(std::move(line));
}

SNMicrocodeLog::SNMicrocodeLog(unsigned char logType, unsigned short eventId, unsigned int flags,
                               unsigned long long erc, const char* text, const unsigned char* data,
                               unsigned int dataLen) {
  writeLine(errorHead("Microcode", logType, eventId, flags, erc, text, data, dataLen));
}

SNMicrocodeLog::SNMicrocodeLog(unsigned char logType, unsigned short eventId, unsigned int flags,
                               unsigned long long erc, const char* text, const unsigned char* data,
                               unsigned int dataLen, int count, ...) {
  // Here errorHead writes the block, so an empty one leaves no data field; the sections follow
  // without a count.
  std::string line = errorHead("Microcode", logType, eventId, flags, erc, text, data, dataLen);
  va_list args;
  va_start(args, count);
  appendSections(line, count, args);
  va_end(args);
  writeLine(std::move(line));
}
