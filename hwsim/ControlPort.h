// The control port's commands: one line in, answer lines out, the last one
// "OK" or "ERR <reason>". Numbers are decimal or 0x-hex.
//
//   ping
//   async VPORT MINOR [HEX] [loc=WORD] [all]  inject an async on a port (to the
//                                            registered consoles, or all)
//   raw HEX [all]                            these bytes as they stand, to the
//                                            registered consoles (or all): a
//                                            frame, a broken one, or junk
//   port VPORT up|down [quiet]               port state, with its up/down async
//   power FRAME CAGE on|off [quiet]          power a cage, with the BPC status async
//   reglist                                  "entry IP SEC USEC CONSOLE" lines
//   reglist order I0 I1 ...                  reorder by current positions
//   reglist set [IP/SEC/USEC ...]            replace the list
//   fault KIND COUNT [type=T] [major=M] [minor=N] [vport=P] [frame=F]
//         [cage=C] [addr=A] [value=V] [byte=B] [ms=MS] [after=N] [other=T]
//                                            KIND: busy error status delay drop
//                                            close oversize split cut nolist
//                                            othertype nocopy; the filters pick the
//                                            requests (addr: a switch JTAG
//                                            request's first register),
//                                            value/byte/ms shape the answer (cut:
//                                            the true answer's payload cut to
//                                            value bytes; nolist: a JTAG read
//                                            answered without chip values;
//                                            othertype: the answer after V (1)
//                                            frames of type T, a JTAG read's:
//                                            write, else read, with its
//                                            correlator bytes; nocopy: the true
//                                            answer, no copies to the other
//                                            consoles; split: the answer's
//                                            first half at once, the rest ms
//                                            (100) later, nothing else to that
//                                            console between); after=N lets the
//                                            first N matching requests through
//   fault clear | faults                     disarm all / "fault ..." lines
//   reg FRAME CAGE CHIP ADDR [VALUE]         read ("value V") or write a chip register
//   scom FRAME CAGE ADAPTER ADDR [VALUE]     the same for an adapter SCOM register
//   table FRAME CAGE ID OFFSET LENGTH        "data HEX" of a CSP table slice
//   csp | cspasync | cspfile | adapter | cecboot | tod | mpvalid ...
//                                            a CEC's service processor, its
//                                            adapters, its boot and the
//                                            adapters' time-of-day ring (CspControl.h)
//   record [FROM [COUNT]] | record clear     "frame I CONSOLE RX ANSWERED|- HEX" lines,
//                                            from entry FROM on, at most COUNT
//   record targets                           "target FRAME CAGE N": the BPA, DCA and
//                                            CSP requests per target since the
//                                            last clear
//   record asyncs                            "async I SENT HEX": the asyncs sent
//                                            to the consoles since the last clear
//   record clock                             "clock MICROS": the record's clock now
//   consoles                                 "console ID PEER registered|unregistered"
//   dca FRAME CAGE                           a switch board's DCA: "power on|off",
//                                            "level N", "risers MASK", "attn S",
//                                            "fsm HEX", "unacked SEQ ...",
//                                            "acks SEQ:COUNT ..." (acknowledgements
//                                            received), "resend MS TIMES",
//                                            "led CODE STATE" lines (the
//                                            drawer's LED: "led drawer S"), and
//                                            the engineering lines: "mem", "i2c",
//                                            "fans", "bias", "cvpd", "jtag",
//                                            "packets", counters (DcaEngineering.h)
//   dca FRAME CAGE packets V1 V2             the status packets' version bytes
//   dca FRAME CAGE level N                   set its interface level
//   dca FRAME CAGE resend MS [TIMES]         send each later async again, up to
//                                            TIMES (1) times, while it is still
//                                            unacknowledged MS (scaled) after it
//                                            went out; 0 ms: never
//   led FRAME CAGE                           "led S": the cage LED the BPC set
//   dcaasync FRAME CAGE attn CHIP [KIND]     chip attention from the chip's
//                                            registers 3-10, 0x32-0x34 (all ones
//                                            for a muted chip); count=N [gap=MS]
//                                            sends it N times, numbered on,
//                                            MS (scaled) apart
//   dcaasync FRAME CAGE riser R on|off       plug or pull riser R, reported
//                                            with the id bytes before and after
//   dcaasync FRAME CAGE link CHIP PORT ...   those ports newly up, with every
//                                            chip's current link status
//   dcaasync FRAME CAGE power | master       power-on sequence complete /
//                                            master DCA activated
//                                            (each dcaasync answers "seqno N":
//                                            it waits for its acknowledgement;
//                                            a last word seq=N numbers it N, the
//                                            counter following it)
//   dcaasync FRAME CAGE repeat               the last async again, unchanged
//   cable | uncable | recable | riser | chip ...
//                                            cables plugged, pulled and moved,
//                                            risers swapped, chips failed, with
//                                            their link-up and riser asyncs
//                                            (SwitchControl.h)
//   vpd ...                        read, blank, break or restore the VPD
//                                  of a FRU or adapter (VpdControl.h)
//   frustate FRAME CAGE ID | io FRAME        a FRU's activation, the frame's
//                                            I/O power (FrameControl.h)
//   bpaasync FRAME [CAGE ...]                BPC status of the cages (default
//                                            every switch and CEC cage)
//
// Runs on the simulator's thread.
#pragma once

#include <string>

namespace hwsim {

class Simulator;

// The whole answer to one command line, newline-terminated lines.
std::string runControlCommand(Simulator& sim, const std::string& line);

}  // namespace hwsim
