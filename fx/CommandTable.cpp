// The command table of fx: command word, abbreviation (a single blank for
// none), the description `help` lists and the help text of "help <word>".
#include "Fx.h"

namespace fx {

namespace {

// Help text shared by the engineering commands that have nothing more to say about their operands,
// so "help readMem" and "help framenum" show the same line. Rewording it here changes every row
// that names it, but not jtagdebug, which spells the same notice inside its own longer literal and
// has to be edited there.
constexpr const char* kEng = "For Engineering Debug Only";
// For rows whose description starts with [-v], namely i2cregs, swregs, engStat and engStat2: it
// explains the flag and carries the engineering notice in one string. A new command that takes -v
// can reuse it; one without the flag should take kEng or kEngP, or its help would promise an
// option it does not have.
constexpr const char* kEngV = "-v verbose mode (For Engineering Debug Only)";
// The notice of kEng in parentheses, used by fanspeed and dcaclear. It is a separate literal, so a
// change of wording in kEng does not reach it, nor the copy of the same words at the end of kEngV;
// all three need the same edit to stay alike.
constexpr const char* kEngP = "(For Engineering Debug Only)";

}  // namespace

// Rows are filled by position: word, abbreviation, description, help text. The bound 55 equals the
// number of rows: an extra row does not compile without raising it, and a bound set too high
// leaves empty rows at the end. Abbreviations depend on case: j is read and J is write, ES is
// engStat and Es is engStat2. Some words begin others, as write does write_ok and writeMem, so a
// prefix is not enough to tell them apart. The blank abbreviation stands on several rows and
// identifies none. Adjacent literals join without a separator, so the space between words must be
// inside one.
const Command_table ct[55] = {
    {"ack", "a", "(no operands) - Acknowledge any asynchronous messages",
     "Sends an acknowledgement for each asynchronous message received from an\nACTIVE destination and not yet "
     "acknowledged."},
    {"bias", "B", "<1-1.8V, 3-3.3V> [+/-][f.f] - Bias Power Supply [f.f] Percent",
     "Default is to return to non-Bias mode.\nSpecify 1 for the 1.8V supply and 3 for the 3.3V supply.\nRange is "
     "about +/- 30% in increments of a tenth of a percent."},
    {"dest", "d", "IP_Hostname_or_Hostaddr[:tty_number[:cage]]",
     "The IP address of a calbrun.  tty_number defaults to 1.  Cage \ndefault is 7.  If no dest is defined when a "
     "command is issued, \nfx tries the localhost destination - (\"127.0.0.1\").\n"},
    {"dump", " ", "source@ length file_name - dump DCA memory to a file", "(Needed?)"},
    {"echo", " ", "[[count|1] length|16] - Echo \"count\" pkts of \"length\" bytes",
     "echo sends and receives \"count\" pkts of \"length\" bytes to\nall BPC servers and then reports response "
     "times.  Specify\ncount and length in decimal.  Max values are 100 and 1024."},
    {"exit", "^D", "(no operands) - Exit fx", "(no details) "},
    {"file", "f", "file_name - Name of a file containing fx commands",
     "The file can contain \"#\" comment lines and blank lines.  Each fx\ncommand goes on a separate line.  Nested "
     "\"file\" commands are allowed."},
    {"help", "h", "[command] - Help summary ( for details enter \"help <command>\")",
     "Tessaly switch support utility \nVersion 4.3 - 28 Feb 03"},
    {"hex2bpc", "g", "<hex string> - Send a string of bytes to the BPC (low level debug)", kEng},
    {"IDs", "I", "(no operands) - Get a list of JTAG chip IDs.", "(no details)"},
    {"interposers", "i", "(no operands) - Which riser cards (interposers) are installed.", "(no details)"},
    {"load", " ", "file_name [offset] [length] - copy a file into DCA memory",
     "offset into the file defaults to 0;\nlength to load defaults to the rest of the file "},
    {"master", " ", "(no operands) - force \"master\" state (Obsolete!)",
     "This command used to allow jtag ops even when the ORV Daemon or another\nfx instance is active.  It's no "
     "longer needed but please be careful with fx."},
    {"query", "q", "[asynch|counts|dest|mtms|status|times]",
     "Default is \"status\".  First letter of operand is enough."},
    {"power", "P", "<on|off> - Turn power to the switch board on or off ",
     "Turns the switch board's power on or off through the BPC."},
    {"read", "j", "[chip@|(chip list)] [reg@|(reg list)] - Read JTAG reg[s] from chip[s]",
     "Display switch or interposer (FBC/LDC) registers.\nRanges are specified with colons - \"j ( 0:3 5 7 ) ( 1a:1d "
     ")\"\nAll numeric args are in hex.  \"read\" without operands repeats\nthe last read."},
    {"regs", "x", "(no operands) - Display selected regs", "(no details)"},
    {"reset", "T", "<slot#> - Reset the switch or interposer in the specified slot",
     "An operand is required.  Valid slot#'s are 0 for the switch\n or 1 to 16 for interposers.  The slot#'s equate "
     "to JTAG ring#'s"},
    {"ring", "G", "[ring@] - Select target JTAG ring",
     "Specify which ring subsequent JTAG reads/writes will address.  Valid\n ring@ values are 0 for the switch and 1 "
     "to 16 for interposers.  If no\nvalue is specified, the current value is returned."},
    {"scan", "S", "chip@ - Copy scan ring data to a binary file.",
     "The data is written to a file named scan_out.chip<chip#>.<dest#>  Scan data is\npretty long ( 20K bytes - 50 "
     "sec ) so be patient.  Wait for\n\"scan complete - dest#\". Don't enter other commands until scans complete."},
    {"shell", "!", "[any command] - Shell escape",
     "If no command is specified, fx runs $SHELL to give a shell\nprompt.  To return to fx, exit that shell."},
    {"status", "s", "Get status of interest to ORV code.", "(no details)"},
    {"test", " ", "number - Run adapter test number \"number\"",
     "0 - shared test\n1 - exclusive test\n2 - wrap test\n3 - 64 byte read/write test"},
    {"write", "J", "[chip@|(chip list)] [reg@|(reg list)] [value|(list)] - Write \"value\" to \"reg@\"",
     "Alter JTAG registers.  Two different forms are valid:\n \"J (0:7) (34 4a) (10 fffd)\" puts 0x00000010 in reg "
     "34 and 0x0000FFFD in reg 4a on all 8 chips\n \"J (0:3) 77 ( fe 8e fe fc )\" puts 0xfe in reg 77 on chip 0, "
     "0x8e in 77 on chip 1, etc.\nForm 1 writes the same value to all chips while form 2 writes distinct values.\n"
     "Without a chip list the previous chip setting is used."},
    {"write_ok", " ", "(no operands) - print an OK message when a write operation completes normally",
     "Pipe interfaces need this: it replaces the prompt with an OK line after each good write."},
    {"readMem", "m", "<hex addr> <count> - Read <count> bytes from master DCA", kEng},
    {"writeMem", "M", "<hex addr> <hex string> - Write <hex string> to master DCA", kEng},
    {"readORV", "n", "Read ORV Memory Area (32 Bytes)", "(no details)"},
    {"writeORV", "N", "<hex string> - Writes <hex string> to ORV memory Area on Master DCA", kEng},
    {"ackAsync", "AA", "<sequence number> - Ack Async with <sequence number>", "(no details)"},
    {"i2cRead", "Ir", "<chan> <addr> <count> - Read from I2C channel and address", kEng},
    {"i2cWrite", "Iw", "<chan> <addr> <data> - Write data to I2C channel and index", kEng},
    {"i2cReadI", "Id", "Read 2 bytes from I2C Index", kEng},
    {"i2cWriteI", "ID", "Write 2 bytes to I2C Index", kEng},
    {"i2cregs", "IA", "[-v] Read and Format all I2C Registers", kEngV},
    {"swregs", "IS", "[-v] Read and Format the Switch Board I2C Registers", kEngV},
    {"led", "l", "[loc code/command] [on/off 1/0].  Use: help led for details",
     "If no state (on/off 1/0) is specified the current state for the LED is returned\nSpecial location "
     "codes/commands: 'SA'-System Attention, 'Drawer'-Drawer LED\n'IDList'-Get Identify List, 'isSA', "
     "'isID'\nExamples: 'l P1-C1 on', 'l P1-C16-T1 off', 'l P1'"},
    {"lamptest", "L", "Run Tessaly Lamptest", kEng},
    {"attnAs", "EA", "<chip> Generate a Tessaly Chip Attention Async for <chip>", kEng},
    {"linkAs", "EU", "Generate a Link up Async", kEng},
    {"masterAs", "EM", "Generate a Master Mode Async", kEng},
    {"porAs", "EP", "Generate a POR Complete Async", kEng},
    {"riserAs", "ER", "Generate a Riser Status Async", kEng},
    {"linkpoll", "EL", "Call the Link Poll Function", kEng},
    {"engStat", "ES", "[-v] Dump the Engineering Switch Status Packet", kEngV},
    {"engStat2", "Es", "[-v] Dump the Engineering Switch Status Packet version 2", kEngV},
    {"fanspeed", "Ef", "Read the fan speed from both AMDs", kEngP},
    {"setfanspeed", "EF", "<speed> <L/l> Set fan speed to <speed>, L/l:Lock Speed",
     "If L or l is not specified the fan speed will 'wear off' in a few minutesand return to 'normal' speed."},
    {"dcaclear", "EC", "Clear Debug Buffer in DCA", kEngP},
    {"jtagdebug", "jdb", "<reg/io> <value> JTAG Debug Commands.  Use 'help jdb' for details",
     "Set/Clear/Read/Write JTAG I/O and/or JTAG UART HW Registers.I/O  - TMS0, TMS1, TDO0, TDO1, TRST, Z, z, EN, "
     "en.Regs - TMS, TDO, TDI, TCR, TSR, TCNT.(For Engineering Debug Only)"},
    {"framenum", "fn", "<frame number (decimal)> Read/Set Frame number", kEng},
    {"readCVPD", "Cv", "[channel] Read Chassis VPD.",
     " channel  == 0 Read only one copy of Chassis VPD.\n channel  != 0 Read only the Chassis VPD Copy at DCA index "
     "[channel]"},
    {"writeCVPD", "CV", "[channel] <vpd> Write Chassis VPD.",
     "[channel] == 0 Write only one copy of Chassis VPD.\n channel  != 0 Write only the Chassis VPD Copy at DCA "
     "index [channel] channel  >  100 Write only the Chassis VPD Copy at DCA index [channel] with BAD PARITY"},
    {"readVPD", "v", "<FRU ID> Read VPD from FRU with FRU ID <FRU ID>.", kEng},
    {"writeVPD", "V", "<FRU ID> <filename> Write VPD from <filename> to FRU with FRU ID <FRU ID>.", kEng},
};

}  // namespace fx
