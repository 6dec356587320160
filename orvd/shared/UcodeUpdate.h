// The adapter microcode update records
// ("/var/qel/correctiveservice/adapter/ucode.updates"): one text line per
// CEC that is to get an adapter microcode level, "FRAME CAGE LEVEL", and
// the images those levels name ("/var/qel/correctiveservice/adapter/
// LEVEL.ucode"). The external interface merges change requests into the
// file; the init task reads it, and removes a CEC's records once its
// adapters hold the level.
//
// No per-object data: every operation works on the one file under the one
// process-wide lock `ucode_mut`, an ErrorCheck_Mutex initialised as a
// constant (nothing runs at static construction; README "Locks"). The lock is not
// re-entrant: a caller that must read, change and rewrite the file as one
// step holds a UcodeFilemut and calls the forms that take it, never the
// locking forms. Lock order: ucode_mut, then the CEC state table's lock; no
// socket is written under it.
//
// Threads: the init and the external-interface threads.
#pragma once

#include <list>
#include <string>

#include "CecStates.h"
#include "Mutex.h"

class UcodeUpdate {
 public:
  constexpr UcodeUpdate() = default;

  // Holds ucode_mut for a scope; asserts that it got it (a second take by
  // the holder fails with the error-checking kind and must not run
  // unlocked).
  class UcodeFilemut {
   public:
    UcodeFilemut();
    ~UcodeFilemut();
    UcodeFilemut(const UcodeFilemut&) = delete;
    UcodeFilemut& operator=(const UcodeFilemut&) = delete;
  };

  // Appends the file's records to `records` in file order: whitespace-
  // separated frame, cage and level; reading stops at the first record that
  // does not parse and at the end of the file (a last record without its
  // line end is not taken). 0, or -1 with errno when the file cannot be
  // read: missing (ENOENT), not a regular file, or too large for a record
  // file (the list is then as it was).
  static int ucodeRead(std::list<ucodeInfo>& records);
  static int ucodeRead(const UcodeFilemut& held, std::list<ucodeInfo>& records);
  // Replaces the file's contents by `records`, one line each, in order
  // (created with mode 0664): a new file written beside it and renamed
  // over it. 0, or -1 when it cannot be written; the old file is then as
  // it was.
  static int ucodeWrite(const std::list<ucodeInfo>& records);
  static int ucodeWrite(const UcodeFilemut& held, const std::list<ucodeInfo>& records);
  // Removes every record of the CEC in one step: the file is deleted when
  // none remains, else rewritten. 0, or -1 when it cannot be read (nothing
  // changed).
  static int ucodeUpdate(int frame, int cage);
  // Deletes the file.
  static void removeUcodeFile();

  // A level names an image file: 1-32 letters, digits, '.', '_' or '-', and
  // no "..".
  static bool validLevel(const std::string& level);
  // The rooted paths of the record file and of the image of `level`.
  static std::string recordFile();
  static std::string imageFile(const std::string& level);

  static ErrorCheck_Mutex ucode_mut;
};
