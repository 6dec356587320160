// The latency table: records per request, wrapping, summary arithmetic and
// the text of its lines.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <sstream>
#include <unordered_map>

#include "MSGQ.h"
#include "MSGTIME.h"

namespace {

// The caller owns the request and hands the table a raw pointer. The type is narrowed to 8 bits,
// so 255 is the largest that survives. The wrapping test frees its requests right after Start and
// reads their records later, so a record must not depend on the request staying alive.
std::unique_ptr<MSG> request(unsigned int type, std::uint32_t seq, loc_id_t loc = loc_id_t()) {
  auto m = std::make_unique<MSG>();
  m->hw.msgtype = static_cast<std::uint8_t>(type);
  m->hw.seqnum = seq;
  m->hw.loc = loc;
  m->hw.id = COMM_MSGQ;
  return m;
}

// Sends and answers a request with the given latency.
void timed(MSGTIMETBL& t, MSG* m, long sec, long usec, long startSec = 100, long startUsec = 0) {
  timeval start{startSec, startUsec};
  long stopUsec = startUsec + usec;
  // The carry has to be taken before stopUsec is reduced below one second. Starting at 100.500000
  // with a latency of 1.999999 s, the microseconds add up to 1499999, which gives a stop at
  // 102.499999.
  long stopSec = startSec + sec + stopUsec / 1000000;
  stopUsec %= 1000000;
  t.Start(m, start);
  t.Stop(m, timeval{stopSec, stopUsec});
}

// A final newline adds no empty entry, so comparisons made through this helper do not show whether
// the text ends in one.
std::vector<std::string> linesOf(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream is(s);
  for (std::string l; std::getline(is, l);) out.push_back(l);
  return out;
}

}  // namespace

TEST(MSGTIME, ResendKeepsTheFirstRecordAndCountsRetries) {
  MSGTIMETBL t;
  auto m = request(HS_RAW, 0x10);
  t.Start(m.get(), timeval{100, 0});
  t.Start(m.get(), timeval{105, 0});
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t.record(0).start.tv_sec, 100);
  t.Retry(m.get());
  t.Retry(m.get());
  t.Busy(m.get());
  // No request with this number was started; the size staying at 1 shows that neither Retry nor
  // Stop creates a record.
  auto unknown = request(HS_RAW, 0x99);
  t.Retry(unknown.get());
  t.Stop(unknown.get());  // no record: nothing happens
  EXPECT_EQ(t.size(), 1u);
  m->returncode = 2;  // handed back timed out
  t.Stop(m.get(), timeval{101, 250000});
  // Measured from the first Start: 101.25 - 100 = 1.25 s. Had the resend at 105 replaced the
  // start, the stop would lie before it.
  EXPECT_EQ(t.record(0).latency.tv_sec, 1);
  EXPECT_EQ(t.record(0).latency.tv_usec, 250000);
  std::ostringstream os;
  t.Dump(os);
  EXPECT_NE(os.str().find(" Retry: 2 Busy: 1 Error: 2 "), std::string::npos);
}

TEST(MSGTIME, QueueLengthCountsWaitingRequestsOfTheSameLocation) {
  const loc_id_t loc = loc_id_t::make(3, 1);
  auto w1 = request(HS_RAW, 1, loc), w2 = request(HS_RAW, 2, loc),
       other = request(HS_RAW, 3, loc_id_t::make(3, 1, 2));
  MSGQ* out = MSGtbl::queue(OUTPUT_MSGQ);
  out->PutMsg(w1.get());
  out->PutMsg(w2.get());
  out->PutMsg(other.get());
  MSGTIMETBL t;
  auto m = request(HS_RAW, 7, loc);
  t.Start(m.get(), *out);
  // The third queued request differs only in the last part of its location and is not counted. Nor
  // is m, which was never put on the queue.
  EXPECT_EQ(t.record(0).qlen, 2);
  // The queue outlives this test and holds raw pointers to the local requests, so it must let go
  // of them before they are freed.
  out->EmptyMSGQ();
}

TEST(MSGTIME, TableWrapsBySequenceNumberAfter8192Records) {
  MSGTIMETBL t;
  for (std::uint32_t s = 0; s < 8192; ++s) {
    auto m = request(HS_RAW, s);
    t.Start(m.get(), timeval{1, 0});
  }
  ASSERT_EQ(t.size(), 8192u);
  // 8193 % 8192 = 1, so record 1 is replaced although record 0 is older: the number picks the
  // place, not the order of arrival.
  auto m = request(HS_QUERYBPA, 8193);
  t.Start(m.get(), timeval{2, 0});
  EXPECT_EQ(t.size(), 8192u);
  EXPECT_EQ(t.record(1).seqnum, 8193);
  EXPECT_EQ(t.record(1).msgtype, HS_QUERYBPA);
  EXPECT_EQ(t.record(2).seqnum, 2);
  // The replaced record is gone; the new one is found by its number.
  t.Stop(m.get(), timeval{3, 0});
  EXPECT_EQ(t.record(1).latency.tv_sec, 1);
}

// The index answers as a map would through inserts and erases that keep
// it near its most records, of numbers that often share a slot (16384
// apart), negative as an int too.
TEST(MSGTIME, TheSequenceIndexAnswersAsAMapWhenNumbersShareASlot) {
  MSGTIMETBL::SeqIndex index;
  std::unordered_map<std::int32_t, std::size_t> model;
  std::mt19937 rng(7);
  // The cast comes before the subtraction so that keys run from -20000 to 19999. The keys -20000,
  // -3616 and 12768, for example, are 16384 apart.
  auto key = [&] { return static_cast<std::int32_t>(rng() % 40000) - 20000; };
  for (int step = 0; step < 100000; ++step) {
    const std::int32_t k = key();
    // At the limit a step can only erase, so the index is never asked to hold more than
    // kMaxRecords. The erased key is random and often absent, which must change nothing.
    if (rng() % 4 == 0 || model.size() >= MSGTIMETBL::kMaxRecords) {
      index.erase(k);
      model.erase(k);
    } else {
      const std::size_t at = rng() % MSGTIMETBL::kMaxRecords;
      index.insert(k, at);
      // emplace leaves the value of a key that is already present, so the index must also keep the
      // first position on a repeated insert.
      model.emplace(k, at);
    }
    const std::int32_t probe = key();
    std::size_t at = 99999;
    const bool found = index.find(probe, at);
    auto m = model.find(probe);
    ASSERT_EQ(found, m != model.end()) << "step " << step << " key " << probe;
    if (found) {
      ASSERT_EQ(at, m->second) << "step " << step << " key " << probe;
    }
  }
  // The random probes may miss keys, so each one left in the model is looked up once more.
  for (const auto& [k, at] : model) {
    std::size_t got = 0;
    ASSERT_TRUE(index.find(k, got)) << k;
    EXPECT_EQ(got, at);
  }
}

TEST(MSGTIME, SummaryCountsMeanAndVariance) {
  MSGTIMETBL t;
  // Type 3: latencies 1 s and 3 s -> mean 2, variance (1 + 9) / 2 - 4 = 1.
  auto a = request(HS_QUERYCSP, 1), b = request(HS_QUERYCSP, 2);
  timed(t, a.get(), 1, 0);
  timed(t, b.get(), 3, 0);
  // Type 4: 1.999999 s and 0.000002 s sum to 2 s and 1 us.
  auto c = request(HS_RAW, 3), d = request(HS_RAW, 4);
  timed(t, c.get(), 1, 999999, 100, 500000);
  timed(t, d.get(), 0, 2);
  // Type 0 never gets a line.
  auto z = request(MSG_ILLEGAL, 5);
  timed(t, z.get(), 0, 5000);

  std::ostringstream os;
  t.Summary(os);
  const MSGTIMESUM& s3 = t.summary(HS_QUERYCSP);
  EXPECT_EQ(s3.count, 2);
  EXPECT_EQ(s3.sumtime.tv_sec, 4);
  EXPECT_DOUBLE_EQ(s3.variance, 1.0);
  const MSGTIMESUM& s4 = t.summary(HS_RAW);
  EXPECT_EQ(s4.count, 2);
  // The microseconds 999999 + 2 make 1000001, which must carry into the seconds and leave 1.
  EXPECT_EQ(s4.sumtime.tv_sec, 2);
  EXPECT_EQ(s4.sumtime.tv_usec, 1);
  const double mean = 2.000001 / 2;
  EXPECT_NEAR(s4.variance, (1.999999 * 1.999999 + 0.000002 * 0.000002) / 2 - mean * mean, 1e-9);
  // The illegal type is still counted; it is only left out of the printed lines.
  EXPECT_EQ(t.summary(MSG_ILLEGAL).count, 1);
  EXPECT_EQ(t.summary(HS_REGISTRATION).count, 0);

  // The fill of the first seconds field is the stream's own (blank); the
  // milliseconds switch it to '0' for the lines that follow.
  EXPECT_EQ(linesOf(os.str()),
            (std::vector<std::string>{
                "HS_QUERYCSP has 2 messages, took  4Sec 000ms - [AVG 2.000][VARIANCE 1.000]",
                "HS_RAW has 2 messages, took 02Sec 000ms - [AVG 1.000][VARIANCE 1.000]",
                "------------------------------------------------------"}));
}

TEST(MSGTIME, ManyRecordsOfOneTypeStayFinite) {
  MSGTIMETBL t;
  for (std::uint32_t s = 0; s < 5000; ++s) {
    auto m = request(CSP_READTBL, s);
    timed(t, m.get(), 2 + static_cast<long>(s % 3), 123456);
  }
  std::ostringstream os;
  t.Summary(os);
  const MSGTIMESUM& s = t.summary(CSP_READTBL);
  EXPECT_EQ(s.count, 5000);
  EXPECT_TRUE(std::isfinite(s.variance));
  EXPECT_GT(s.variance, 0.6);
  EXPECT_LT(s.variance, 0.7);  // three equal groups one second apart: 2/3
  // The remainders 0, 1 and 2 occur 1667, 1667 and 1666 times, so the whole seconds sum to 14999.
  // Adding 5000 * 0.123456 = 617.28 gives 15616.28 s, a mean of 3.123.
  EXPECT_NE(os.str().find("CSP_READTBL has 5000 messages, took 15616Sec 280ms - [AVG 3.123]"),
            std::string::npos);
}

TEST(MSGTIME, RecordLines) {
  MSGTIMETBL t;
  auto m = request(HS_QUERYCSP, 0x1f, loc_id_t::make(0x12, 2));
  timed(t, m.get(), 1, 500000);
  // Type 200 is 0xC8 and is printed by its hex value. This request is never stopped, yet it still
  // counts as a message, with a latency of zero.
  auto never = request(200, 0x2a0, loc_id_t::make(1, 0xa));
  never->hw.id = 12;
  t.Start(never.get(), timeval{5, 0});
  std::ostringstream os;
  // Streaming the table writes the summary first, then one line per record. Sequence numbers and
  // locations appear in hex: 0x2a0 as 02a0, and frame 0x12 as f12.
  os << t;
  EXPECT_EQ(linesOf(os.str()),
            (std::vector<std::string>{
                "HS_QUERYCSP has 1 messages, took  1Sec 500ms - [AVG 1.500][VARIANCE 0.000]",
                "0XC8_RESERVED has 1 messages, took 00Sec 000ms - [AVG 0.000][VARIANCE 0.000]",
                "------------------------------------------------------",
                "Seq#001f took 01Sec 500ms  Qlen: 00 Retry: 0 Busy: 0 Error: 0 HS_QUERYCSP for "
                "COMM_MSGQ f12-2",
                "Seq#02a0 took 00Sec 000ms  Qlen: 00 Retry: 0 Busy: 0 Error: 0 0XC8_RESERVED for "
                "ILLEGAL MSGQ f1-a"}));
}
