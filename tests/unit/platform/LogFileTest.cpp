#include "LogFile.h"

#include <gtest/gtest.h>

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
