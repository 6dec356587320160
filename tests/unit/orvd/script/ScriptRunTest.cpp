// The interpreter's run as an engineer sees it: a script file in, the
// output file byte for byte, the state SET and LOOP leave for the next run.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "DaemonEnvironment.h"
#include "MSGQ.h"
#include "MsgTypes.h"
#include "PktTbl.h"
#include "ProcessTransport.h"
#include "ScriptTransport.h"
#include "QelEnv.h"
#include "QueueDrain.h"
#include "ScriptNumbers.h"
#include "ScriptState.h"
#include "TestSupport.h"

namespace {


// Feeds whole scripts to the interpreter and checks the output text and the ScriptState left
// behind. runScript makes a new PktTbl for each run, while the ScriptState belongs to the test, so
// passing the same one twice shows what one run hands to the next. The scripts keep to commands
// that need no reply, because nothing here answers on the process's transport. The number reader
// is tested directly as well, since it decides both the arguments a command gets and how its line
// is echoed.
const std::string kSep(74, '-');

std::string runScript(ScriptState& state, const std::string& script) {
  orvtest::writeFile(qel::qelPath(PktTbl::Testfile), script);
  orvtest::RecordingTables tables;
  PktTbl tbl(state, tables, orvtest::processTransport());
  tbl.RunTest();
  // The file holds the latest run alone, so counts and exact comparisons are not upset by earlier
  // runs.
  return orvtest::readFile(qel::qelPath(PktTbl::Outfile));
}

// A word that breaks off keeps the digits read so far, as 0xdefa from "default", and ends the
// list; a word without a leading digit, such as "zz" or a lone "-", adds nothing. Nine digits
// overflow 32 bits: 0x123456789 loses its top digit and gives 0x23456789.
TEST(ScriptNumbers, ReadsHexWordsUntilOneFails) {
  struct Case {
    const char* text;
    std::vector<int> numbers;
  } cases[] = {
      {" 5 2", {5, 2}},
      {"\t10  2", {16, 2}},
      {" -1 +5", {-1, 5}},
      {" 0x1f 3", {0}},                        // no prefix: the x ends the reading
      {" 1e,5", {0x1e}},                       // the comma ends it
      {" 123456789", {0x23456789}},            // the low 32 bits
      {" default", {0xdefa}},                  // stops at the u
      {" FfFf", {0xffff}},
      {"   ", {}},
      {" -", {}},
      {" zz 1", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(script::readNumbers(c.text, 0), c.numbers) << '"' << c.text << '"';
}

TEST(ScriptRun, WritesTheOutputFileLineForLine) {
  // A new output file: created 0664 less the process's file-creation mask.
  constexpr mode_t kMask = 027;
  // The mask belongs to the whole process and acts when a file is created, so it is set before the
  // run and put back at the end for the tests that follow.
  const mode_t before = ::umask(kMask);
  ScriptState state;
  std::string out = runScript(state,
                              "SET 5 2\n"
                              "SET 1005 2\n"
                              "\n"
                              "LOOP 3\n"
                              "SET 7 1 1f\n"
                              "LOOP 1\n"
                              "ENDIAN 0 1 2 3 4 5 6 7 8\n"
                              "set 5 2\n"
                              "# default\n"
                              " \t \n"
                              "QUEUE 9 a8\n"
                              "SLEEP\n"
                              "STOP\n"
                              "SET 1 1\n");
  // Script numbers are hex and the report is decimal, so 1005 shows as frame 4101. Blank and
  // whitespace-only lines leave no trace, and neither a LOOP line nor an unknown command is
  // followed by a separator here.
  std::string want = ">>> PktTbl starting command execution <<<\n"
                     "Operation: SET 5 2 \nargs.size = 2\nChip is zero\nFrame - 5 Cage - 2\n" + kSep + "\n"
                     "Operation: SET 1005 2 \nargs.size = 2\nChip is zero\nFrame - 4101 Cage - 2\n" + kSep + "\n"
                     "Operation: LOOP 3 \nLoops iterations in now set at 3\n"
                     "Operation: SET 7 1 1f \n";
  // LOOP 3 repeats the command's own output; the operation line before it and the separator after
  // it appear once.
  for (int i = 0; i < 3; ++i) want += "args.size = 3\nChip set to 15\nFrame - 7 Cage - 1\n";
  want += kSep + "\n"
          "Operation: LOOP 1 \nLoops iterations in now set at 1\n"
          "Operation: ENDIAN 0 1 2 3 4 5 6 7 8 \n"
          "[1][2][3][4][5][6][7][8]\n[1][2][3][4][5][6][7][8]\n[2][1][4][3][6][5][8][7]\n"
          "[3][4][1][2][7][8][5][6]\n[6][5][8][7][2][1][4][3]\n" + kSep + "\n"
          "Operation: set 5 2 \nSYS_TASK: PktTbl: set Is not a valid command to execute!\n"
          "Operation: # defa \n" + kSep + "\n"
          "Operation: QUEUE 9 a8 \nQUEUE needs a queue id 0-8 and a message type; nothing posted\n" + kSep + "\n"
          "Operation: SLEEP \nSLEEP needs a number of seconds; nothing done\n" + kSep + "\n"
          "Operation: STOP \nSTOP commands, but keep ORV Daemon running.\n"
          "SYS_TASK: PktTbl will stop running command and close orvtest.in\n" + kSep + "\n"
          ">>> PktTbl finished command execution <<<\n";
  EXPECT_EQ(out, want);
  // Still the values of SET 7 1 1f: the lower-case "set" was rejected, and the SET after STOP was
  // not reached.
  EXPECT_EQ(state.testloc.frame(), 7u);
  EXPECT_EQ(state.testloc.uid(), 1u);
  EXPECT_EQ(state.testloc.chip(), 15u);
  struct stat st {};
  ASSERT_EQ(::stat(qel::qelPath(PktTbl::Outfile).c_str(), &st), 0);
  // With mask 027, 0664 becomes 0640: the group loses write and others lose read.
  EXPECT_EQ(st.st_mode & 0777, 0664u & ~kMask) << "0664 less the file-creation mask";
  ::umask(before);
}

TEST(ScriptRun, StateOutlivesTheRunAndEachRunStartsAtTheFirstLine) {
  ScriptState state;
  // LOOP 2 stands before STOP on purpose: it leaves a count for the second run to inherit and
  // shows that STOP is not repeated.
  std::string first = runScript(state, "SET 1005 2 3\nLOOP 2\nSTOP\n");
  EXPECT_EQ(state.frame, 0x1005u);
  EXPECT_EQ(state.testloc.frame(), 5u);  // the location keeps the low 12 bits
  EXPECT_EQ(state.loops, 2u);
  // STOP stops in its first repetition.
  EXPECT_EQ(orvtest::countOf(first, "STOP commands"), 1);
  std::string second = runScript(state, "SET\nLOOP 0\nSET 9 9\nLOOP 5\n# x\n");
  // SET alone shows what is in force, twice (LOOP 2 still holds).
  EXPECT_EQ(orvtest::countOf(second, "Frame - 4101 Cage - 2\n"), 2);
  // SET prints args.size only when it is given numbers; the bare SET has none, and SET 9 9 comes
  // after LOOP 0.
  EXPECT_EQ(orvtest::countOf(second, "args.size"), 0);
  // After LOOP 0 nothing runs, LOOP lines included, but every line still
  // has its operation line and separator.
  EXPECT_EQ(orvtest::countOf(second, "Frame - 9"), 0);
  EXPECT_EQ(orvtest::countOf(second, "Loops iterations in now set at 5"), 0);
  EXPECT_EQ(orvtest::countOf(second, "Operation: # \n" + kSep), 1);
  // LOOP is itself run as often as the count says, so at zero LOOP 5 cannot raise it again.
  EXPECT_EQ(state.loops, 0u);
}

TEST(ScriptRun, MissingScriptAndEmptyScriptGiveOnlyTheFrameLines) {
  ScriptState state;
  const std::string frame = ">>> PktTbl starting command execution <<<\n>>> PktTbl finished command execution <<<\n";
  EXPECT_EQ(runScript(state, ""), frame);
  EXPECT_EQ(runScript(state, "\n\n\n"), frame);
  ::unlink(qel::qelPath(PktTbl::Testfile).c_str());
  // Done by hand because runScript would write the script file again and so undo the unlink.
  orvtest::RecordingTables tables;
  PktTbl tbl(state, tables, orvtest::processTransport());
  tbl.RunTest();
  EXPECT_EQ(orvtest::readFile(qel::qelPath(PktTbl::Outfile)), frame);
}

TEST(ScriptRun, QueuePostsAnEmptyMessageAndKeepsItsLastGoodLine) {
  ScriptState state;
  // Emptied first, so that what is found afterwards was posted by this script.
  for (int q : {ROUTE_MSGQ, INPUT_MSGQ, OUTPUT_MSGQ}) orvtest::drain(q);
  // The first QUEUE 3 has no earlier good line to borrow from and is refused. After QUEUE 3 b8, a
  // short line repeats both stored values, so QUEUE 1 posts b8 to queue 3, not to queue 1. QUEUE 3
  // a8 replaces them, and the last line repeats that.
  std::string out = runScript(
      state, "QUEUE 3\nQUEUE 3 b8\nQUEUE 3\nQUEUE 9 1\nQUEUE 1\nQUEUE 3 a8\nQUEUE 7 1\nQUEUE 0 1\nQUEUE 3\n");
  auto got = orvtest::drain(ROUTE_MSGQ);
  // The good lines, and the short lines after each with its values; the
  // bad queue id and the transport's queues changed nothing.
  ASSERT_EQ(got.size(), 5u);
  // Three posts of b8 (184) come first, then two of a8 (168).
  for (std::size_t i = 0; i < got.size(); ++i)
    EXPECT_EQ(got[i]->hw.msgtype, i < 3 ? QV_SYS_DUMPSTATE : QV_ORVEXIT) << i;
  EXPECT_TRUE(orvtest::drain(INPUT_MSGQ).empty());
  EXPECT_TRUE(orvtest::drain(OUTPUT_MSGQ).empty());
  EXPECT_EQ(orvtest::countOf(out, "ReQueue q#3 msgtype 184\n"), 3);
  EXPECT_EQ(orvtest::countOf(out, "ReQueue q#3 msgtype 168\n"), 2);
  // These two are the opening QUEUE 3 and QUEUE 9 1; queues 7 and 0 are refused with messages of
  // their own.
  EXPECT_EQ(orvtest::countOf(out, "QUEUE needs a queue id 0-8 and a message type; nothing posted\n"), 2);
  EXPECT_EQ(orvtest::countOf(out, "Operation: QUEUE 7 1 \nQUEUE cannot post to queue 7, which holds the requests in "
                                  "flight; nothing posted\n"),
            1);
  EXPECT_EQ(orvtest::countOf(out, "Operation: QUEUE 0 1 \nQUEUE cannot post to queue 0, whose messages go to the "
                                  "hardware server; nothing posted\n"),
            1);
}

}  // namespace
