// The daemon exports the functions an outside library calls back into;
// their names and signatures must not drift.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "TestSupport.h"

namespace {

// Demangling (-C) puts parameter lists in the text, and --defined-only leaves out symbols the
// binary merely imports. With nm's stderr discarded, a failed run shows up only as an empty
// string.
std::string dynamicSymbols() {
  std::string cmd = "nm -DC --defined-only '" + orvtest::binPath("orvd") + "' 2>/dev/null";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

TEST(OrvdExports, CallbackNamesAreExported) {
  const std::string symbols = dynamicSymbols();
  ASSERT_FALSE(symbols.empty()) << "nm gave nothing for " << orvtest::binPath("orvd");
  // An entry ending in an open parenthesis matches any parameter list; those ending in "()" pin
  // the constructor without arguments.
  const char* names[] = {
      "DCAscratch::setNetwork(",
      "DCAscratch::setPlane(",
      "DCAscratch::markScn(",
      "DCAscratch::portInd(",
      "SCOMRegister_MSG::SCOMRegister_MSG()",
      "MP_Regs_Cmd_t::MP_Regs_Cmd_t()",
      "MP_Regs_Cmd_t::setAddr(",
      "MP_Regs_Cmd_t::setCmd(",
      "MP_Regs_Cmd_t::operator=(",
      "PktLib::ReQueueMsg(",
      "PktLib::EndianConvert(",
  };
  for (const char* name : names) EXPECT_NE(symbols.find(name), std::string::npos) << name;
}

TEST(OrvdExports, TheInitCoresPacketLibraryLogAndWriterAreExported) {
  const std::string symbols = dynamicSymbols();
  // nm ends each line with the name, so the leading space and the newline force a whole-name
  // match: " pkt\n" does not accept "pkt2".
  for (const char* name : {" pkt\n", " initLog\n", " traceit(char*)\n"})
    EXPECT_NE(symbols.find(name), std::string::npos) << name;
}

}  // namespace
