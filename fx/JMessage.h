// The fx JTAG message: a fixed record with a request code and a payload
// union, in the console's own byte order. Requests are built as one, turned
// into a DCA command for the bulk power controller to pass on (fx2dca), and
// the DCA's reply is turned back into one for display (dca2fx).
//
// Value types and pure functions; the DCA commands and replies are
// big-endian byte strings.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fx {

class FxIo;

// The correlator of the hardware-server frame as fx writes it.
#pragma pack(push, 1)
struct JCorrelator {
  std::uint32_t Length = 0;  // 16
  std::uint32_t Seq_no = 0;
  std::uint32_t sec = 0;
  std::uint32_t usec = 0;
};
#pragma pack(pop)
static_assert(sizeof(JCorrelator) == 16);

enum JRequestTypes : std::uint32_t {
  JTAG_ATTENTION = 0,
  JTAG_BUSY = 1,
  DCA_NOT_RESPONDING = 2,
  WRITE_SUP_REGS = 3,
  WRITE_SUP_RESP = 4,
  WRITE_DISTINCT = 5,
  WRITE_D_RESP = 6,
  READ_SUP_REGS = 7,
  READ_SUP_RESP = 8,
  POWER_CONTROL = 9,
  POWER_CONTROL_RESP = 10,
  TQX_SW_MGMT = 11,
  TQX_SW_MGMT_RESP = 12,
  READ_SCRATCHPAD = 13,
  READ_SCRATCHPAD_RESP = 14,
  WRITE_SCRATCHPAD = 15,
  WRITE_SCRATCHPAD_RESP = 16,
  ASYNC_REQUEST = 17,
};
// The request name for logs ("" outside the table).
const char* requestName(std::uint32_t code);

enum pwr_cmds : std::uint32_t { PWR_ON_REQUEST = 1, PWR_OFF_REQUEST = 2, PWR_BIAS_HIGH = 3, PWR_BIAS_LOW = 4, PWR_BIAS_NOM = 5 };
enum tqx_mgmt_cmds : std::uint32_t { TQXMC_RESET_COMP = 1, TQXMC_GET_RISER_IDS = 2, TQXMC_GET_JTAG_ID = 3 };

struct JChipList {
  std::uint32_t ring_target;
  std::uint32_t chip_map;  // bit n: chip n
};
struct JReadSup {
  JChipList chips;
  std::uint32_t addr_count;
  std::uint32_t addr[14];
};
struct JReadSupResp {
  JChipList chips;
  std::uint32_t addr_count;
  std::uint32_t value[29];  // the addresses, then per chip of the map a block of values
};
struct JRegPair {
  std::uint32_t addr;
  std::uint32_t new_value;
};
struct JWriteSup {
  JChipList chips;
  std::uint32_t addr_count;
  JRegPair regs[29];
};
struct JWriteDistinct {
  JChipList chips;
  std::uint32_t addr;
  std::uint32_t new_value[8];  // one per chip of the map, in chip order
};
struct Pwr_control {
  std::uint32_t pwr_cmd;
};
struct Tqx_sw_mgmt {
  std::uint32_t tqx_mgmt_cmd;
  std::uint32_t target;  // reset_target or ring_target
};
struct Tqx_sw_mgmt_resp {
  std::uint32_t tqx_mgmt_cmd;
  std::uint32_t return_code;
  union {
    std::uint32_t interposer_ids[16];
    struct {
      std::uint32_t ring_target;
      std::uint32_t jtag_id[8];
    } ID_info;
  };
};

constexpr std::size_t kUnionBytes = 244;
constexpr std::size_t offset_to_union = 48;

struct JMessage {
  std::uint32_t func_id = 0;
  std::uint32_t node_id = 0;
  std::uint32_t slot_id = 0;
  std::uint32_t comm_opcode = 0;
  std::uint32_t resource_type = 0;
  std::uint32_t resource_opcode = 0;
  JCorrelator corr;
  std::uint32_t DCA_return_code = 0;
  std::uint32_t payload_length = 0;
  union U {
    JReadSup rs;
    JReadSupResp rs_resp;
    JWriteSup ws;
    JWriteDistinct wd;
    Pwr_control pc;
    Tqx_sw_mgmt sm;
    Tqx_sw_mgmt_resp sm_resp;
    std::uint8_t scratchpad[32];
    std::uint8_t bytes[kUnionBytes];
  } u{};
};
static_assert(offsetof(JMessage, u) == offset_to_union);
static_assert(sizeof(JMessage) == 292);

// Interposer (riser) types by the low two bits of an identity byte.
const char* interposerName(std::uint32_t id);  // "LDC", "FBC", "LDO", "WRP"

// Command bytes.
constexpr std::uint8_t kCmdDca = 0x71;
constexpr std::uint8_t kCmdLowLevel = 0x70;
constexpr std::uint8_t kCmdPowerOn = 0x85;
constexpr std::uint8_t kCmdPowerOff = 0x84;
constexpr std::size_t kC71Max = 129;
constexpr std::size_t kC71Head = 15;   // bytes before the data of a 0x71 command
constexpr std::size_t kC71ReplyData = 14;

// The DCA command for the message into `out` (at least kC71Max bytes); its
// length, 0 when the message can't be converted (a line is printed).
std::size_t fx2dca(const JMessage& m, std::uint8_t* out, FxIo& io);

// The message for a reply payload of `len` bytes to command `sent`; its
// length, 0 when nothing was built. Bounded by `len` and the record's
// arrays: an inconsistent reply gives 0 and a debug-log line.
std::size_t dca2fx(const std::uint8_t* r, std::size_t len, std::uint8_t sent, JMessage& m, FxIo& io);

// Builders (cage first, out last), each giving the command's length.
std::size_t tes_jsup_cmd(std::uint8_t cage, char letter, std::uint8_t ring, std::uint8_t count, std::uint8_t map,
                         const std::uint32_t* addrs, const std::uint32_t* values, std::uint8_t* out);
std::size_t tes_cage_power_on(std::uint8_t cage, std::uint8_t* out);
std::size_t tes_cage_power_off(std::uint8_t cage, std::uint8_t* out);
std::size_t tes_reset_cmd(std::uint8_t cage, std::uint8_t target, std::uint8_t* out);
std::size_t tes_get_riser_ids(std::uint8_t cage, std::uint8_t* out);
std::size_t tes_jtag_id_req(std::uint8_t cage, std::uint8_t ring, std::uint8_t* out);
std::size_t tes_read_scratchpad(std::uint8_t cage, std::uint8_t* out);
std::size_t tes_write_scratchpad(std::uint8_t cage, const std::uint8_t* data, std::uint8_t words, std::uint8_t* out);

}  // namespace fx
