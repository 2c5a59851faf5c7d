// The window's unsaved work kept on the disk as it is made: every operation not yet committed to
// the window's ledger, and its settings where they changed, appended to a recovery file of the
// window's own in the program's state folder and flushed there, so that a window that closes (or
// is killed, or loses its power) before a save loses nothing. A save that commits everything ends
// the file; closing leaves it. When the same ledger is opened again (the same identity, or for a
// ledger without one and a .bd file the same place), or the program starts with a file left by a
// window that had no ledger, the window offers what the file holds; taken, those operations become
// the window's unsaved ones, committed by its next save as any others (the merge rules against its
// ledger as it is now, each operation by its identity, never twice).
//
// This file is what the window's controller needs of the recovery files (RecoveryFiles, kept by
// the file layer) and the rules that turn a file read back into the window's operations. A ledger
// whose every operation is committed as soon as it is made (a server) keeps no recovery file.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "ledger/ledger.h"
#include "register/follow.h"
#include "register/journal.h"
#include "register/merge.h"
#include "register/register_state.h"

namespace ledger {

// The setting that holds a ledger's identity (a book's): the same ledger wherever it is copied.
inline constexpr const char* kIdentitySetting = "book_id";

// Whose unsaved work a recovery file keeps: the window's ledger.
struct RecoveryOwner {
  std::string kind;      // its store's kind ("book", "records"); empty for a window without one
  std::string place;     // where the ledger is (UTF-8); empty for none
  std::string identity;  // the ledger's identity (kIdentitySetting); empty for none
  bool operator==(const RecoveryOwner&) const = default;
};

// What a recovery file begins with.
struct RecoveryHeader {
  RecoveryOwner owner;
  // The identity (32 hexadecimal digits) of the last operation the window's ledger held before
  // its unsaved ones: the window's tables were the ledger's as of that operation. Empty where the
  // ledger held none (a window that started without one).
  std::string base;
  // The settings the ledger held (what the window's settings are compared with).
  std::map<std::string, std::string> baseSettings;
  reg::LocalTime begun;
};

// A recovery file read back.
struct Recovered {
  RecoveryHeader header;
  // The operations, in the order they were made; a reversal linked to an operation of the file,
  // else naming its target by identity (ReversesElsewhere).
  reg::Journal operations;
  // The identities the window had given entries its ledger held without one, which postings name
  // (another window may have given the same entries others).
  std::unordered_set<reg::EntryId, reg::EntryIdHash> provisional;
  // The window's settings, where it changed any.
  std::optional<std::map<std::string, std::string>> settings;
  // The file ended inside a record (a write cut off): read up to its last whole operation.
  bool torn = false;
};

// The recovery files of the program's state folder: the window's own, written as the window
// works, and those other windows left. Every failure is raised as reg::Exception in the program's
// words, naming the file.
class RecoveryFiles {
 public:
  virtual ~RecoveryFiles() = default;

  // The window's own file. Begin starts a new one (held by this window alone until it is ended or
  // the window goes) with the header; Append and Settings add to it; Flush puts everything added
  // on the disk, and only then removes the file Begin replaced. End empties and removes the file:
  // nothing is unsaved. Leave closes it where it is, for a later window to find.
  virtual void Begin(const RecoveryHeader& header) = 0;
  virtual void Append(const reg::Journal& journal, std::size_t op,
                      const std::unordered_set<reg::EntryId, reg::EntryIdHash>& provisional) = 0;
  virtual void Settings(const std::map<std::string, std::string>& settings) = 0;
  virtual void Flush() = 0;
  virtual void End() = 0;
  virtual void Leave() = 0;
  // The window's file (UTF-8), empty while it has none.
  virtual std::string Path() const = 0;

  // A file another window left: its name, and its header where it could be read.
  struct Left {
    std::string path;
    std::optional<RecoveryHeader> header;
    std::string unreadable;  // why the header could not be read (UTF-8)
    // Not a file a window of the program wrote there (a link, a folder, another user's file):
    // never read, emptied or moved, only told.
    bool leftAlone = false;
  };
  // The files no live window holds, the oldest first.
  virtual std::vector<Left> LeftFiles() = 0;

  // A left file taken by this window: no other window takes it meanwhile.
  class Claimed {
   public:
    virtual ~Claimed() = default;
    // Reads it whole (a worker's call: progress and stop as a store's read); raises a
    // reg::Exception saying what is wrong with a file that is not one the program wrote.
    virtual Recovered Read(const Call& call) = 0;
    // "Нет": moved aside under a name no window takes again; its full name.
    virtual std::string Keep() = 0;
    // Applied, or nothing left in it that the ledger does not hold: removed.
    virtual void Remove() = 0;
  };
  // Null where another window holds the file now.
  virtual std::unique_ptr<Claimed> Claim(const Left& left) = 0;
};

// Whether a left file's owner is the ledger the window has just read (`now`): the same identity,
// or where the file's ledger has none, the same kind and place; a .bd file (a ledger of the
// register's texts alone) also by its place.
bool SameLedger(const RecoveryOwner& left, const RecoveryOwner& now, Holds nowHolds);

// What of a recovery file the window does not hold yet: its operations that the window's journal
// has not (by identity; registrations taken back with their taking back left out), and its
// settings where they differ from the window's.
struct RecoveryOffer {
  reg::Journal operations;  // linked as Recovered's are
  std::map<std::string, std::string> settings;  // the settings to set
  bool Empty() const { return operations.Empty() && settings.empty(); }
};
RecoveryOffer WhatIsNew(const reg::Register& window, const Recovered& recovered);

// "Окно закрылось, не сохранив N операций (последняя: …). Применить их?"
std::string RecoveryQuestion(const RecoveryOffer& offer);

// Applies the offer to the window as the merge rules apply a window's operations to its ledger
// read again: each operation to the tables as they are now, left uncommitted. `asRead` where the
// window's tables are the ledger's as the file's window read it (the same last operation, and the
// window has nothing of its own unsaved): its operations then go in as they were made.
struct RecoveryTaken {
  reg::merge::Outcome outcome;
  std::vector<std::string> dropped;  // each refused operation and why (UTF-8)
  std::size_t applied = 0;           // operations appended to the window's journal
  bool registerChanged = false;      // a registration or a register file among them
};
RecoveryTaken ApplyRecovered(reg::Register& window, RecoveryOffer&& offer, bool asRead,
                             const std::unordered_set<reg::EntryId, reg::EntryIdHash>& provisional);

// Whether the offer's postings fit the window's tables as the file's window would have made them
// on the ledger as it is: each posting's row one the tables hold (or one its registrations or
// register file add), its member that row's (where both have a lasting identity), its cell as the
// posting found it. A file that names the ledger's last operation as its base and does not fit
// (damaged or hostile: a row past the last, another member's row) is not taken as it was made.
bool FitsTheTables(const reg::Register& window, const reg::Journal& operations,
                   const std::unordered_set<reg::EntryId, reg::EntryIdHash>& provisional);

// Whether the window's tables are the ledger's as a file's window read it: the window's last
// committed operation is the file's base, and the window's own unsaved operations are only what
// its open made (balances found, a register file opened).
bool AsTheFileRead(const reg::Register& window, const RecoveryHeader& header);

}  // namespace ledger
