#include "LogFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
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

// Only a regular file at the name is written: a FIFO (here with a reader,
// which would take the lines) and a link (which would send them to the
// file it names) are refused at once, as a folder cannot be opened; the log
// stays closed and its lines go nowhere.
TEST(LogFile, OnlyARegularFileAtTheNameIsWritten) {
  orvtest::TempRoot root;
  root.write("/target", "kept\n");
  const std::string dir = root.path("/var/qel/log");
  std::filesystem::create_directories(dir);
  const std::string fifo = dir + "/fifo.log", link = dir + "/link.log", folder = dir + "/dir.log";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  ASSERT_EQ(::symlink(root.path("/target").c_str(), link.c_str()), 0);
  std::filesystem::create_directory(folder);
  for (const std::string& path : {fifo, link, folder}) {
    SCOPED_TRACE(path);
    LogFile log(1, path);
    EXPECT_FALSE(log.is_open());
    log.setByteLimit(4);
    log.writeLine("a line");
    log << "more" << std::endl;
    EXPECT_EQ(log.checkLogSize(), 0);
  }
  char b;
  EXPECT_EQ(::read(reader, &b, 1), 0) << "written into the FIFO";
  ::close(reader);
  EXPECT_EQ(orvtest::readFile(root.path("/target")), "kept\n");
  struct stat st {};
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// A rotation opens the name anew, and what stands there then is refused as
// at the first open. Here the rename to ".old" fails (a folder is in the
// way) and a link or a FIFO has taken the log's place: no line goes through
// it, whether the log is written directly or in the background.
TEST(LogFile, ARotationNeverWritesThroughWhatTookTheLogsPlace) {
  for (bool background : {false, true}) {
    for (bool fifo : {false, true}) {
      SCOPED_TRACE(std::string(background ? "background, " : "direct, ") + (fifo ? "a FIFO" : "a link"));
      orvtest::TempRoot root;
      root.write("/target", "kept\n");
      const std::string path = root.path("/var/qel/log/ORV_Recov.log");
      LogFile log(1, path);
      ASSERT_TRUE(log.is_open());
      log.setByteLimit(10);
      if (background) log.writeInBackground();
      log.writeLine("12345");
      log.drain();
      std::filesystem::create_directories(path + ".old/in-the-way");
      ASSERT_EQ(::unlink(path.c_str()), 0);
      int reader = -1;
      if (fifo) {
        ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
        reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
      } else {
        ASSERT_EQ(::symlink(root.path("/target").c_str(), path.c_str()), 0);
      }
      log.writeLine("678901234");  // reaches the limit: the rotation
      log.writeLine("after");
      log.checkLogSize();
      log.drain();
      EXPECT_EQ(orvtest::readFile(root.path("/target")), "kept\n");
      if (reader >= 0) {
        char b;
        EXPECT_EQ(::read(reader, &b, 1), 0) << "written into the FIFO";
        ::close(reader);
      }
    }
  }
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

// Lines (whole, in parts, several at once), text and explicit limit checks
// in any mix: the background writer
// splits the file after the same record as direct writes, whether the
// records reach it in large batches or one at a time behind a full queue.
TEST(LogFile, BackgroundRotatesLikeDirectWritesWhateverTheQueueBound) {
  for (std::size_t bound : {LogFile::kDefaultQueueBound, std::size_t{1}, std::size_t{200}}) {
    SCOPED_TRACE("queue bound " + std::to_string(bound));
    orvtest::TempRoot root;
    std::string path = root.path("/var/qel/log/ORV_Init.log");
    LogFile direct(1, (path + ".direct").c_str());
    LogFile background(1, path.c_str());
    for (LogFile* log : {&direct, &background}) log->setByteLimit(97);
    background.setQueueBound(bound);
    background.writeInBackground();
    int rotations = 0;
    for (int i = 0; i < 400; ++i) {
      const std::string record = "record " + std::to_string(i) + std::string(i % 13, '.');
      const std::string again = record + " again";
      const std::string_view pair[] = {record, again};
      for (LogFile* log : {&direct, &background}) {
        switch (i % 7) {
          case 0:
          case 1:
          case 2: log->writeLine(record); break;
          case 3: log->writeText(record + "\n" + record + " again\n"); break;
          case 4: log->writeLine({"record ", std::to_string(i), std::string(i % 13, '.')}); break;
          case 5: log->writeLines(pair, 2); break;
          default:
            log->writeText(record + "\n");
            rotations += log->checkLogSize();
        }
      }
    }
    background.drain();
    EXPECT_GT(rotations, 0);  // the direct file did rotate on a check
    EXPECT_EQ(orvtest::readFile(path + ".old"), orvtest::readFile(path + ".direct.old"));
    EXPECT_EQ(orvtest::readFile(path), orvtest::readFile(path + ".direct"));
  }
}

// A record that finds the queue full waits, without being written or lost,
// until the writer thread has taken the queue; then it goes on, in order.
// The writer is held in its echo to standard output by holding that
// stream's lock.
TEST(LogFile, AWriterBehindAFullQueueContinuesOnceTheWriterTakesIt) {
  orvtest::TempRoot root;
  std::string path = root.path("/var/qel/log/ORV_Route.log");
  LogFile log(1, path.c_str());
  log.setQueueBound(64);
  log.writeInBackground();

  flockfile(stdout);
  log.writeLine("LogFile test: held echo", true);
  ASSERT_TRUE(orvtest::waitUntil([&] { return orvtest::readFile(path) == "LogFile test: held echo\n"; }));
  std::thread writer([&log] {
    for (int i = 0; i < 40; ++i) log.writeLine("queued record " + std::to_string(i));
  });
  const bool blocked = orvtest::waitUntil([&] { return log.blockedWriters() == 1; });
  const std::string whileHeld = orvtest::readFile(path);
  funlockfile(stdout);
  writer.join();
  log.drain();

  EXPECT_TRUE(blocked);
  EXPECT_EQ(whileHeld, "LogFile test: held echo\n");
  std::string expected = "LogFile test: held echo\n";
  for (int i = 0; i < 40; ++i) expected += "queued record " + std::to_string(i) + "\n";
  EXPECT_EQ(orvtest::readFile(path), expected);
  EXPECT_EQ(log.blockedWriters(), 0);
}

// Records given in parts are written whole, and a group of records written
// at once stays together in the file, also when the group must wait for
// room in the queue while other threads write.
TEST(LogFile, PartsMakeOneRecordAndAGroupIsNeverSplitByAnotherWriter) {
  for (std::size_t bound : {LogFile::kDefaultQueueBound, std::size_t{100}}) {
    SCOPED_TRACE("queue bound " + std::to_string(bound));
    orvtest::TempRoot root;
    std::string path = root.path("/var/qel/log/ORV_Comm.log");
    LogFile log(1, path.c_str());
    log.setQueueBound(bound);
    log.writeInBackground();
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
      writers.emplace_back([&log, t] {
        const std::string name = "t" + std::to_string(t);
        for (int i = 0; i < 300; ++i) {
          const std::string n = std::to_string(i);
          if (t % 2 == 0) {
            log.writeLine({name, " ", n, " single"});
          } else {
            const std::string a = name + " " + n + " a", b = name + " " + n + " b", c = name + " " + n + " c";
            const std::string_view group[] = {a, b, c};
            log.writeLines(group, 3);
          }
        }
      });
    for (auto& w : writers) w.join();
    log.drain();
    std::istringstream in(orvtest::readFile(path));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 2u * 300 + 2u * 900);
    int next[4] = {0, 0, 0, 0};
    for (std::size_t at = 0; at < lines.size(); ++at) {
      const int t = lines[at][1] - '0';
      ASSERT_TRUE(t >= 0 && t < 4) << lines[at];
      const std::string head = "t" + std::to_string(t) + " " + std::to_string(next[t]++);
      if (t % 2 == 0) {
        EXPECT_EQ(lines[at], head + " single");
        continue;
      }
      ASSERT_LE(at + 3, lines.size());
      EXPECT_EQ(lines[at], head + " a");
      EXPECT_EQ(lines[at + 1], head + " b");
      EXPECT_EQ(lines[at + 2], head + " c");
      at += 2;
    }
  }
}

// A record reaches the file without a drain whether the writer thread is
// still looking for more after its last batch or has gone to sleep: lines
// come one at a time, each after the one before is in the file, and then
// in bursts from several threads.
TEST(LogFile, EveryRecordReachesTheFileWhetherTheWriterLooksOrSleeps) {
  orvtest::TempRoot root;
  std::string path = root.path("/var/qel/log/ORV_Comm.log");
  LogFile log(1, path.c_str());
  log.writeInBackground();
  std::string expected;
  for (int i = 0; i < 30; ++i) {
    log.writeLine("single " + std::to_string(i));
    expected += "single " + std::to_string(i) + "\n";
    ASSERT_TRUE(orvtest::waitUntil([&] { return orvtest::readFile(path) == expected; })) << i;
  }
  for (int burst = 0; burst < 5; ++burst) {
    std::vector<std::thread> writers;
    for (int t = 0; t < 3; ++t)
      writers.emplace_back([&log, burst, t] {
        for (int i = 0; i < 20; ++i) log.writeLine("burst " + std::to_string(burst) + " " + std::to_string(t));
      });
    for (std::thread& w : writers) w.join();
    const std::size_t lines = 30 + 60 * static_cast<std::size_t>(burst + 1);
    ASSERT_TRUE(orvtest::waitUntil([&] { return static_cast<std::size_t>(orvtest::countOf(orvtest::readFile(path), "\n")) == lines; }))
        << burst;
  }
}

// A reader that counts lines across rotations (the tests' and benches'
// LogCounter) finds every line also when the log was renamed twice between
// two of its looks: the rest of the file it held, since removed, the file
// renamed in between, and the new one.
TEST(LogFile, ACounterFindsEveryLineOverTwoRotationsBetweenItsLooks) {
  orvtest::TempRoot root;
  const std::string path = root.path("/var/qel/log/ORV_Route.log");
  LogFile log(1, path.c_str());
  log.setByteLimit(64);
  orvtest::LogCounter counter(path, "mark");
  const auto line = [&](int n) {
    std::string text = "mark " + std::to_string(n);
    text.resize(32, '.');
    log.writeLine(text);
  };
  line(0);
  EXPECT_EQ(counter.count(), 1);
  for (int n = 1; n <= 4; ++n) line(n);  // rotated after 1 and after 3
  EXPECT_EQ(orvtest::readFile(path + ".old").find("mark 2"), 0u);
  EXPECT_EQ(counter.count(), 5);
  line(5);
  EXPECT_EQ(counter.count(), 6);
}
