/*
 * Turns the command line into one call on UCode or Dcf and writes what it answers. Branches that
 * take arguments check their shape before they make a UCode, so a usage error never constructs
 * one. Result text is gathered in a buffer and written after the branch ends, and an int thrown on
 * the way replaces that text. Usage texts, notices and the DCF display bypass the buffer and go to
 * the stream at once.
 */
#include "Mendrel.h"

#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <vector>

#include "Dcf.h"
#include "UCode.h"
#include "UcodeTrace.h"

namespace ucode {

namespace {

// Reads base 16 with or without a leading 0x and stops at the first other character: "0x2f" gives
// 47, "12g" gives 18, and text with no hexadecimal digit gives 0 rather than an error.
long hexValue(const std::string& s) { return std::strtol(s.c_str(), nullptr, 16); }

}  // namespace

// An option without a text of its own falls through to the general list, so "help all", a bare
// call and a wrongly used modifylastinstall end there.
void printUsage(const std::string& option, std::ostream& o) {
  if (option == "listframes") {
    o << "Usage: mendrel listframes\n";
    o << "\t\tquery system for frame list with their respective ucode level and status. Return error message on failure.\n";
  } else if (option == "querylevel") {
    o << "Usage: mendrel querylevel -m <frame MTMS>\n";
    o << "\t\tquery requested frame for its ucode level. Return error message on failure.\n";
  } else if (option == "installframe") {
    o << "Usage: mendrel installframe <install-version(hex)> ( -m <frame MTMS> ] )\n";
    o << "\t\tinstall requested frame using requested DCF. Return error message on failure.\n";
  } else if (option == "listfrus") {
    o << "Usage: mendrel listfrus -m <frame-mtms> | -p <frame-port-number> [-e <expected-version>] (not part of CLI)\n";
    o << "\t\tlist existing frus that the requested bpa is attached to (by frame MTMS or by hardware server virtual port "
         "number)\n";
    o << "\t\toption -e to use a different expected version than what is corrently installed on the BPC.\n";
  } else if (option == "installfru") {
    o << "Usage: mendrel installfru ( <install-version(hex)> | default ) <fru-type(hex)> -p port [-p <redundent port>] "
         "(not part of CLI)\n";
    o << "\t\tinstall requested FRU (by type in hex) with requested version.\n";
    o << "\t\toption -f to skip testing ucode level mismatch\n";
  } else if (option == "displaydcf") {
    o << "Usage: mendrel displaydcf ( <install-version(hex)> | default ) (not part of CLI)\n";
    o << "\t\tdisplay content of requested DCF. Return error message on failure.\n";
  } else if (option == "displaylastinstall") {
    o << "Usage: mendrel displaylastinstall <install-version(hex)> (not part of CLI)\n";
    o << "\t\tdisplay (if found) entry of <install-version> from last_install file. Display a newly prepared entry.\n";
  } else {
    o << "Usage: mendrel <option> [ <parameters> ]\n";
    o << "\tOptions: [ help* | listframes | installframe | querylevel | displaydcf* | modifylastinstall* | installfru* | "
         "listfrus* ]\n";
    o << "\n";
    o << "\t * - not part of CLI.\n";
    o << "\n";
    o << "\t1. help [ all | <option>] - this message or option specific help\n";
    o << "\t2. listframes - query system for frame list with their respective\n";
    o << "\t\t\tucode level and status. Return error message on failure.\n";
    o << "\t3. installframe <install-version> -m <frame MTMS> - \n";
    o << "\t\t\tinstall requested frame using requested DCF. Return error\n";
    o << "\t\t\tmessage on failure.\n";
    o << "\t4. querylevel -m <frame MTMS> - query requested frame for its\n";
    o << "\t\t\tucode level. Return error message on failure.\n";
    o << "\t5. displaydcf ( <DCF filename> | default ) - display content\n";
    o << "\t\t\tof requested DCF. Return error message on failure.\n";
    o << "\t6. modifylastinstall <install-version> - modify current entry of requested version.\n";
    o << "\t7. installfru <install-version> <fru-type> -p <frame port number> [ -p <redundant port number> ]\n";
    o << "\t\t\t- install specific fru-type (hex value) with the requested version\n";
    o << "\t8. listfrus -m <frame MTMS> | -p <frame port number> [-e <expected-version>]\n";
    o << "\t\t\toption -e to use a different expected version than what is corrently installed on the BPC\n";
  }
}

int mendrelMain(int argc, char** argv, std::ostream& out) {
  const std::string program = argc > 0 ? argv[0] : "mendrel";
  const std::string cmd = argc > 1 ? argv[1] : "";
  std::vector<std::string> a;
  // a[0] is the command word, so the size checks below count it too: "installframe 2f -m X" has
  // size 4 and its version is a[1].
  for (int i = 1; i < argc; ++i) a.emplace_back(argv[i]);
  UcodeTrace::instance().setHost(canonicalHostName());
  // A missing command prints the usage and counts as success, unlike an unknown one, which returns
  // -1.
  if (cmd.empty()) {
    printUsage("", out);
    return 0;
  }
  std::ostringstream answer;
  // Its -1 is returned straight from the branch, so the final write is skipped and only the usage
  // text appears.
  auto usageError = [&](const std::string& option) {
    printUsage(option, out);
    return -1;
  };
  try {
    if (cmd == "help" || cmd == "HELP" || cmd == "Help" || cmd == "h") {
      printUsage(a.size() > 1 ? a[1] : "", out);
    } else if (cmd == "listframes") {
      UCode u;
      answer << u.listFrames();
    } else if (cmd == "installframe") {
      if (a.size() != 4 || a[2] != "-m") return usageError("installframe");
      const int version = static_cast<int>(hexValue(a[1]));
      UCode u;
      answer << u.updateFrame(version, a[3]);
    } else if (cmd == "querylevel") {
      if (a.size() != 3 || a[1] != "-m") return usageError("querylevel");
      UCode u;
      char text[16];
      // A frame that is not found makes queryLevel return -1, which the cast prints as 0xffffffff;
      // with newline and terminator that takes 12 of the 16 bytes.
      std::snprintf(text, sizeof text, "0x%x\n", static_cast<unsigned>(u.queryLevel(a[2])));
      answer << text;
    } else if (cmd == "displaydcf") {
      if (a.size() != 2) return usageError("displaydcf");
      out << "Non-Documented option for 10/02.\n";
      Dcf d(a[1]);
      d.display(out);
    } else if (cmd == "modifylastinstall") {
      if (a.size() != 2) return usageError("modifylastinstall");
      out << "Non-Documented option for 10/02.\n";
      // Needs no UCode object; the entry for this version is replaced by one with the current time
      // and this fixed text.
      UCode::modifyLastInstallDate(static_cast<int>(hexValue(a[1])), "\"test update file\"");
    } else if (cmd == "listfrus") {
      if (a.size() < 3) return usageError("listfrus");
      std::string mtms;
      long long port = -1;
      int expected = -1;
      bool portGiven = false;
      // Options come in pairs from index 1, and a last option without its value is a usage error.
      // A repeated -m or -e takes the later value, while a second -p is refused.
      for (std::size_t i = 1; i < a.size(); i += 2) {
        if (i + 1 >= a.size()) return usageError("listfrus");
        if (a[i] == "-m") {
          mtms = a[i + 1];
        } else if (a[i] == "-p") {
          if (portGiven) return usageError("listfrus");
          portGiven = true;
          // Read in base 16 and cut to 32 bits. The wider signed type lets -1 mean that no port
          // was given, and ffffffff is turned into that same -1, so without -m it ends as a usage
          // error.
          port = static_cast<long long>(std::strtoul(a[i + 1].c_str(), nullptr, 16) & 0xFFFFFFFFul);
          if (port == 0xFFFFFFFFll) port = -1;
        } else if (a[i] == "-e") {
          expected = static_cast<int>(hexValue(a[i + 1]));
        } else {
          return usageError("listfrus");
        }
      }
      if (mtms.empty() && port == -1) return usageError("listfrus");
      out << "Non-Documented option for 10/02.\n";
      UCode u;
      // The MTMS wins when both -m and -p are given.
      answer << (!mtms.empty() ? u.listFrus(mtms, expected) : u.listFrus(static_cast<std::uint32_t>(port), expected));
    } else if (cmd == "installfru") {
      if (a.size() < 3) return usageError("installfru");
      std::uint32_t first = 0xFFFFFFFFu, second = 0xFFFFFFFFu;
      bool any = false;
      // Indexes 0 to 2 hold the command, version and type, so the ports start at 3. The first -p
      // fills first and each later one overwrites second.
      for (std::size_t i = 3; i < a.size(); i += 2) {
        if (a[i] != "-p" || i + 1 >= a.size()) return usageError("installfru");
        const auto port = static_cast<std::uint32_t>(std::strtoul(a[i + 1].c_str(), nullptr, 10));
        if (!any) first = port;
        else second = port;
        any = true;
      }
      out << "Non-Documented option for 10/02.\n";
      const int version = static_cast<int>(hexValue(a[1]));
      const int type = static_cast<int>(hexValue(a[2]));
      int rc = 0;
      try {
        // Without a second port nothing needs the hardware.
        if (second == 0xFFFFFFFFu) {
          rc = kOneBpa;
        } else {
          UCode u;
          rc = u.updateFru(version, type, first, second);
        }
      } catch (int code) {
        rc = code;
      }
      answer << rc << "\n";
    } else {
      out << "Wrong option: " << program << ", " << cmd << "\n";
      return -1;
    }
  } catch (int code) {
    // Drops whatever was collected, so the code stands alone in the answer.
    answer.str("");
    answer << code << "\n";
  }
  // The exit status is 0 even when the answer is an error code, so a caller must read the text to
  // learn of a failure.
  out << answer.str();
  out.flush();
  return 0;
}

}  // namespace ucode
