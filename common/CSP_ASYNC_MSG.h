// The service-processor asyncs: `CSP_ASYNC_MSG` with its record `CSP_ATTN`
// and one leaf class per async type (none adds fields).
//
// The family decoding turns `seqnum`, `smaid`, `prdchip`, `prdsig`,
// `fileid` and `tod` to host order. Ownership and threads as for every
// message (MSG.h).
#pragma once

#include "MSG.h"

#pragma pack(push, 1)
struct CSP_ATTN {
  std::uint8_t funcid = 0x80;
  std::uint8_t nodeid = 0;
  std::uint8_t pad1 = 0;
  std::uint8_t pad2 = 0;
  std::uint8_t status = 8;
  std::uint8_t type = 5;
  std::uint8_t pad3 = 0;
  std::uint8_t pad4 = 0;
  std::uint16_t seqnum = 0;
  std::uint8_t event = 8;
  std::uint8_t alert = 0;
  std::uint8_t selectmode = 1;
  std::uint8_t datasize = 0;
  std::uint8_t cspinfo = 0;
  std::uint8_t pad5 = 0;
  std::uint32_t smaid = 0;
  std::uint32_t prdchip = 0;
  std::uint32_t prdsig = 0;
  std::uint32_t fileid = 0;
  std::uint64_t tod = 0;
  std::uint8_t b[4] = {};
};
#pragma pack(pop)
static_assert(sizeof(CSP_ATTN) == 44);
static_assert(offsetof(CSP_ATTN, seqnum) == 8);
static_assert(offsetof(CSP_ATTN, smaid) == 16);
static_assert(offsetof(CSP_ATTN, tod) == 32);

class CSP_ASYNC_MSG : public MSG {
 public:
  CSP_ATTN attn;

  void Decode() override;
  void dump(std::ostream& os) const override;
  std::uint8_t* payloadBytes() override { return reinterpret_cast<std::uint8_t*>(&attn); }
  std::size_t payloadCapacity() const override { return sizeof(attn); }
};

class SmaConfigured_MSG : public CSP_ASYNC_MSG {};
class SmaOrvError_MSG : public CSP_ASYNC_MSG {};
class SmaCspError_MSG : public CSP_ASYNC_MSG {};
class CecRecovered_MSG : public CSP_ASYNC_MSG {};
class CecCheckstop_MSG : public CSP_ASYNC_MSG {};
class SmaCheckstop_MSG : public CSP_ASYNC_MSG {};
class CecMpfatal_MSG : public CSP_ASYNC_MSG {};
class ServicePacketAttn_MSG : public CSP_ASYNC_MSG {};
class SmaInitialized_MSG : public CSP_ASYNC_MSG {};
class CspDownloadBegin_MSG : public CSP_ASYNC_MSG {};
class CspDownloadEnd_MSG : public CSP_ASYNC_MSG {};
class CspIplReady_MSG : public CSP_ASYNC_MSG {};
class PreDownload_MSG : public CSP_ASYNC_MSG {};
