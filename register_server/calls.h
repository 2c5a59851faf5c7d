// The calls of the ledger's functions on the server (register_server/sql/ledger.sql): one call for
// each operation a window makes, every value passed as a parameter (the statements are constant).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "register/journal.h"
#include "register/register_state.h"

namespace regserver {

struct Call {
  enum class Kind : uint8_t { Operation, Registration, EntryChange, Setting, Upload };
  Kind kind = Kind::Operation;
  // The operation's identity: the server refuses it where it is booked already, and a caller
  // that lost the answer looks it up (nothing for a setting, which is no operation).
  std::optional<reg::OperationId> id;
  std::string sql;
  std::vector<std::optional<std::string>> params;
  // The call may run past the treasurers' time limit of a statement (a ledger uploaded whole):
  // the client lifts its session's limit for this call alone.
  bool unlimited = false;
};

// The call that books operation `op` of `journal`: an amount added, a reset, a reversal (of the
// operation it names) or a registration. Raises reg::Exception, in the program's words, for an
// operation a server ledger takes no call for (balances found in a book, a register file opened,
// a registration taken back before it was committed), or a text it cannot take.
Call CallFor(const reg::Journal& journal, std::size_t op);

// The texts of an entry in the order the ledger takes them: full name, origin, entry date, exit
// date (Windows-1251).
using EntryTexts = std::array<std::string, 4>;

// An entry's texts changed: as the window showed them and as it leaves them.
Call EntryChangeCall(const reg::OperationId& id, const reg::EntryId& entry, const reg::LocalTime& time,
                     std::string_view note, const EntryTexts& before, const EntryTexts& after);

// A setting kept with the ledger (name in ASCII, value in Windows-1251).
Call SettingCall(std::string_view name, std::string_view value);

// The call that puts a window's whole ledger (its tables, every operation of its journal, its
// settings) into an empty server ledger. Its identity is that of the journal's last operation.
// Raises reg::Exception, in the program's words, for a text the server cannot take.
Call UploadCall(const reg::Register& window);

// Whether the ledger's operations the window had not seen (`theirs`, in the ledger's order) hold
// a month's charge of the month of the window's charge `op`, not reversed since: the window is
// then asked whether to leave its own out, so that a month is not charged twice unasked.
bool ChargedMeanwhile(const reg::Journal& theirs, const reg::Journal& window, std::size_t op);

// The lookup of an operation by its identity: one row with its number, or none.
extern const char* const kLookUp;

}  // namespace regserver
