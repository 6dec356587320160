#include "NewMSG.h"

#include "OrvLog.h"

namespace {

MSG* make(unsigned char t) {
  switch (t) {
    case 1: case 2: case 3: case 4: case 128: case 129: case 130:
      return new HW_MSG;
    case 18: return new ReadEEPROM_MSG;
    case 30: return new GetAvailableFRUs_MSG;
    case 46: return new GetFrame_MSG;
    case 49: return new AttnSupport_MSG;
    case 50: return new AttnList_MSG;
    case 51: return new AttnSetState_MSG;
    case 52: return new AttnGetState_MSG;
    case 53: return new LedSupport_MSG;
    case 54: return new LedList_MSG;
    case 55: return new LedSetState_MSG;
    case 56: return new LedGetState_MSG;
    case 64: return new RiserInventory_MSG;
    case 65: return new SwJtagRead_MSG;
    case 66: return new SwJtagWrite_MSG;
    case 67: return new SwJtagMulti_MSG;
    case 68: return new DcaReadFsm_MSG;
    case 69: return new DcaWriteFsm_MSG;
    case 70: case 71: case 73: return new DCA_MSG;
    case 72: return new SwitchPowerStat_MSG;
    case 74: return new DcaAsyncAck_MSG;
    case 75: return new DcaRiserBist_MSG;
    case 80: return new GetSmaLinkInfo_MSG;
    case 82: return new GetSmaVpd_MSG;
    case 83: return new GetSmaState_MSG;
    case 84: return new SetSmaState_MSG;
    case 85: return new OpenReadTable_MSG;
    case 86: return new OpenWriteTable_MSG;
    case 87: return new GetFilesize_MSG;
    case 88: case 96: case 97: case 98: case 99: case 100: case 104: case 105: case 106: case 116:
      return new CSP_MSG;
    case 89: return new ReadTableEntries_MSG;
    case 90: return new WriteTableEntries_MSG;
    case 91: return new CloseTableEntries_MSG;
    case 92: return new SCOMRegister_MSG;
    case 93: return new GetCECMTMS_MSG;
    case 94: return new GetCECLocationCode_MSG;
    case 95: return new GetEventNote_MSG;
    case 101: return new GetFrameNumber_MSG;
    case 102: return new SetFrameNumber_MSG;
    case 103: return new SetLockValue_MSG;
    case 107: return new ResetSma_MSG;
    case 108: return new ReceiveServicePacket_MSG;
    case 109: return new SendServicePacket_MSG;
    case 110: return new VerifyLink_MSG;
    case 111: return new CspBeginDownload_MSG;
    case 112: return new CspEndDownload_MSG;
    case 113: return new GetCspSysInfo_MSG;
    case 114: return new MpFatalDump_MSG;
    case 115: return new OrvGetEvent_MSG;
    case 117: return new GetTraceLog_MSG;
    case 118: return new GetPollFreq_MSG;
    case 119: return new GetCECTOD_MSG;
    case 120: return new SetIplDelay_MSG;
    case 121: return new VerifyLinkData_MSG;
    case 131: return new SwChipAttn_MSG;
    case 132: return new RiserStatChg_MSG;
    case 133: return new SwLinkStatChg_MSG;
    case 134: return new PowerComplete_MSG;
    case 135: return new MasterDCA_MSG;
    case 143: return new BPA_ASYNC_MSG;
    case 144: return new SmaConfigured_MSG;
    case 145: return new SmaOrvError_MSG;
    case 146: return new SmaCspError_MSG;
    case 147: return new CecRecovered_MSG;
    case 148: return new CecCheckstop_MSG;
    case 149: return new SmaCheckstop_MSG;
    case 150: return new CecMpfatal_MSG;
    case 151: return new ServicePacketAttn_MSG;
    case 152: return new SmaInitialized_MSG;
    case 153: return new CspDownloadBegin_MSG;
    case 154: return new CspDownloadEnd_MSG;
    case 155: return new CspIplReady_MSG;
    case 156: return new PreDownload_MSG;
    case 174: return new Orv_MSG;
    default: break;
  }
  if ((t >= 16 && t <= 47) && t != 18 && t != 30 && t != 46) return new BPA_MSG;
  if ((t >= 161 && t <= 172) || (t >= 176 && t <= 181) || (t >= 183 && t <= 187))
    return new Orv_MSG;
  if ((t >= 224 && t <= 237) || t == 240 || t == 241) return new EXT_MSG;
  return nullptr;
}

}  // namespace

MSG* NewMSG(unsigned char type) {
  MSG* m = make(type);
  if (m == nullptr) return nullptr;
  m->hw.msgtype = type;
  orvTrace(std::string("MSG *NewMSG (unsigned char)") + msgTypeName(type));
  return m;
}
