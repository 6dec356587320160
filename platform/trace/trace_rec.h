// The trace record: one fixed 2504-byte record per trace event, sent by every
// program's trace client to the trace collector (sennad) over local TCP.
//
// It travels as raw bytes in the layout of a 32-bit little-endian machine: no
// header, no length prefix, no byte-order conversion. Text fields are fixed
// NUL-terminated character arrays. The layout below is that layout on any
// machine: fixed-width fields only, explicit padding, offsets asserted.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace qel {

// Bit values of detail_level.
enum : std::uint32_t {
  TRACE_NOTIFY = 0x01,
  STATUS_REPORT = 0x02,
  COMMENTS = 0x04,
  WARNING = 0x08,
  USER_ERR = 0x10,
  CONFIG_ERR = 0x20,
  SOFTWARE_ERR = 0x40,
  HARDWARE_ERR = 0x80,
};

// Values of trace_type used by the programs: a text line, a 70-byte message
// record in data, a hardware-server frame in data (the bit the collector
// tests for "hs_packet").
enum : std::uint8_t {
  TRACE_TYPE_TEXT = 1,
  TRACE_TYPE_MSG = 2,
  TRACE_TYPE_HS_PACKET = 4,
};

struct trace_timeval_t {
  std::int32_t tv_sec;
  std::int32_t tv_usec;
};

struct trace_rec_t {
  std::uint8_t trace_type;
  char file_version[24];
  std::uint8_t pad1[3];
  std::uint32_t detail_level;
  char entity_id[32];
  std::uint32_t location_id;  // loc_id_t word
  char file_name[128];
  char appl_name[32];
  std::uint32_t line_number;
  char hostname[64];
  std::uint64_t TOD;
  trace_timeval_t appl_ts;
  std::uint64_t BPA_ts;
  std::uint32_t data_len;
  char data[2048];
  char trace_msg[128];
  std::uint8_t port_number;
  std::uint8_t pad2[3];
};

static_assert(sizeof(trace_rec_t) == 2504);
// Records go out as they lie in memory; the collector reads little-endian.
static_assert(std::endian::native == std::endian::little, "trace records need a little-endian host");
static_assert(offsetof(trace_rec_t, file_version) == 1);
static_assert(offsetof(trace_rec_t, detail_level) == 28);
static_assert(offsetof(trace_rec_t, entity_id) == 32);
static_assert(offsetof(trace_rec_t, location_id) == 64);
static_assert(offsetof(trace_rec_t, file_name) == 68);
static_assert(offsetof(trace_rec_t, appl_name) == 196);
static_assert(offsetof(trace_rec_t, line_number) == 228);
static_assert(offsetof(trace_rec_t, hostname) == 232);
static_assert(offsetof(trace_rec_t, TOD) == 296);
static_assert(offsetof(trace_rec_t, appl_ts) == 304);
static_assert(offsetof(trace_rec_t, BPA_ts) == 312);
static_assert(offsetof(trace_rec_t, data_len) == 320);
static_assert(offsetof(trace_rec_t, data) == 324);
static_assert(offsetof(trace_rec_t, trace_msg) == 2372);
static_assert(offsetof(trace_rec_t, port_number) == 2500);

}  // namespace qel
