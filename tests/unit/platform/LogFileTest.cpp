#include "LogFile.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>
#include <vector>

#include "TestSupport.h"

TEST(LogFile, CreatesFoldersAndAppends) {
  orvtest::TempRoot root;
  std::string path = root.path("/var/qel/log/ORV_Init.log");
  {
    LogFile log(1, path.c_str());
    log << "first" << std::endl;
  }
  {
    LogFile log(1, path.c_str());
    log << "second" << std::endl;
  }
  EXPECT_EQ(orvtest::readFile(path), "first\nsecond\n");
}

TEST(LogFile, RotatesToOldAtTheLimitOnly) {
  orvtest::TempRoot root;
  std::string path = root.path("/var/qel/log/ORV_Recov.log");
  LogFile log(1, path.c_str());
  log.setByteLimit(10);
  log << "12345" << std::endl;
  EXPECT_EQ(log.checkLogSize(), 0);
  EXPECT_FALSE(orvtest::fileExists(path + ".old"));

  log << "67890" << std::endl;  // 12 bytes now
  EXPECT_EQ(log.checkLogSize(), 1);
  EXPECT_EQ(orvtest::readFile(path + ".old"), "12345\n67890\n");
  EXPECT_EQ(orvtest::readFile(path), "");

  log << "next" << std::endl;
  EXPECT_EQ(orvtest::readFile(path), "next\n");

  // A second rotation replaces the older file.
  log << "0123456789" << std::endl;
  EXPECT_EQ(log.checkLogSize(), 1);
  EXPECT_EQ(orvtest::readFile(path + ".old"), "next\n0123456789\n");
}

TEST(LogFile, NoLimitNeverRotates) {
  orvtest::TempRoot root;
  std::string path = root.path("/var/qel/log/ORV_Route.log");
  LogFile log(1, path.c_str());
  log << std::string(1000, 'x') << std::endl;
  EXPECT_EQ(log.checkLogSize(), 0);
}

// Written in the background, records from several threads keep each
// thread's order, are whole, and are all in the file after a drain; the
// limit splits the file after the same record a direct write would.
TEST(LogFile, BackgroundWritesEveryRecordInOrderAndRotatesAtTheSameRecord) {
  orvtest::TempRoot root;
  std::string path = root.path("/var/qel/log/ORV_Comm.log");
  {
    LogFile log(1, path.c_str());
    log.writeLine("before");
    log.writeInBackground();
    EXPECT_TRUE(log.inBackground());
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
      writers.emplace_back([&log, t] {
        for (int i = 0; i < 500; ++i) log.writeLine("t" + std::to_string(t) + " " + std::to_string(i));
      });
    for (auto& w : writers) w.join();
    log.drain();
    std::istringstream in(orvtest::readFile(path));
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "before");
    int next[4] = {0, 0, 0, 0};
    int lines = 0;
    while (std::getline(in, line)) {
      ++lines;
      const int t = line[1] - '0';
      ASSERT_TRUE(t >= 0 && t < 4) << line;
      EXPECT_EQ(line, "t" + std::to_string(t) + " " + std::to_string(next[t]));
      ++next[t];
    }
    EXPECT_EQ(lines, 2000);
  }

  std::string limited = root.path("/var/qel/log/ORV_Tuvo.log");
  LogFile direct(1, (limited + ".direct").c_str());
  LogFile background(1, limited.c_str());
  direct.setByteLimit(10);
  background.setByteLimit(10);
  background.writeInBackground();
  for (const char* record : {"12345", "67890", "next", "0123456789", "tail"}) {
    direct.writeLine(record);
    background.writeLine(record);
  }
  background.drain();
  EXPECT_EQ(orvtest::readFile(limited + ".old"), "next\n0123456789\n");
  EXPECT_EQ(orvtest::readFile(limited), "tail\n");
  EXPECT_EQ(orvtest::readFile(limited + ".direct.old"), orvtest::readFile(limited + ".old"));
  EXPECT_EQ(orvtest::readFile(limited + ".direct"), orvtest::readFile(limited));
}
