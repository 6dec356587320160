// The VPD database: three files of fixed-size records.
//
// "/opt/qel/data/chassis_vpd.db" (chassisVPD), "/opt/qel/data/bpa_vpd.db"
// (bpaVPD) and "/opt/qel/data/sma_vpd.db" (smaVPD), each the plain sequence
// of its records from offset 0, keyed by frame and cage of the location (SMA:
// and chip). The default constructor makes the writer: it keeps the previous
// files as "<path>.old" and starts three empty ones. The constructor with an
// int makes a reader. Both throw the int 1 when a file does not open.
//
// A reader caches nothing: every call scans its file from the first record,
// one positioned read per record. putVPD rewrites the first record with the
// key in place or appends at the end of the last whole record, always with
// one positioned write of the whole record, and a scan stops at a trailing
// partial record; so a reader in another process never takes a record that
// the writer is still appending. Nothing is locked between writer and
// readers. The writer started its files empty and is their only writer, so
// it keeps where each key's record stands and where the whole records end
// instead of reading its file again for every record it stores (a reader
// instance that is asked to store scans as a reader does).
//
// The instance owns its three open files and closes them on destruction.
// Not thread safe: one thread uses an instance at a time (in the daemon, the
// init thread). Trace lines go to the trace collector with component
// "ORV_VPD".
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <list>
#include <unordered_map>
#include <vector>

#include "LocId.h"
#include "vpdRecords.h"

enum table_t : int {
  SMA_TABLE = 1,
  CHASSIS_TABLE = 2,
  BPA_TABLE = 3,
};

class vpdDB {
 public:
  // The writer's picture of one of its files: the key each whole record
  // holds (its location word under the file's key mask), in file order,
  // and the first record of each key.
  struct Places {
    std::vector<std::uint32_t> keys;
    std::unordered_map<std::uint32_t, std::size_t> first;
  };

  vpdDB();                       // writer
  explicit vpdDB(int read);      // reader; `read` is not looked at
  ~vpdDB();
  vpdDB(const vpdDB&) = delete;
  vpdDB& operator=(const vpdDB&) = delete;

  // Stores the record that `vpd_data` points to (smaVPD, bpaVPD or
  // chassisVPD, chosen by the type of `loc_id`) under the key of `loc_id`.
  // Returns 0 when stored, -1 when the type is not one of SMA, BPA and
  // CHASSIS, the record is missing, or the file could not be read or written.
  // Reads up to the whole file before it writes.
  int putVPD(loc_id_t loc_id, const void* vpd_data);

  // Getters: 0 when found, 4 when nothing matched or the file is empty.
  // Lists are appended to, never cleared; a record is assigned only on a
  // match. Each reads its whole file.
  int getCECmtms(std::list<loc_id_t>& id_list, std::list<mtms>& mtms_list);
  int getSMAvpd(unsigned int frame, unsigned int cage, unsigned int adapter,
                std::list<smaVPD>& vpd_list);
  int getBPAvpdNW(unsigned int network, std::list<bpaVPD>& bpa_list);
  int getBPAvpd(unsigned int frame, unsigned int cage, bpaVPD& bpa_vpd);
  int getBPAvpd(mtms frame_mtms, bpaVPD& bpa_vpd);
  int getSwitchvpd(unsigned int frame, unsigned int cage, chassisVPD& switch_vpd);
  int getSwitchvpd(unsigned int frame, std::list<chassisVPD>& vpd_list);
  int getSwitchvpdNW(unsigned int network, std::list<chassisVPD>& vpd_list);
  int getSwitchvpd(mtms sw_mtms, chassisVPD& switch_vpd);
  int getSwitchmtms(unsigned int frame, std::list<mtms>& switch_mtms);

  // Modification time of the SMA file (seconds since the epoch): 0, or -1
  // when its status can't be read (cec_time is then left alone).
  int getCECtimestamp(long& cec_time);

  // Prints one file, record by record, to standard output; returns 0.
  int showVPD(table_t table_name);

 private:
  void renameFiles(const char* table_name);
  void openOrThrow(int& fd, const char* path, int flags, const char* name);
  void closeAll();

  int chassisTbl = -1;
  int bpaTbl = -1;
  int smaTbl = -1;
  bool writer_ = false;
  Places chassisPlaces, bpaPlaces, smaPlaces;
};
