// Feeds arbitrary bytes, as the content of a recovery file a window left, to its reader in pieces
// (the first byte tells their size), and what it reads to a small window as the window takes it:
// the operations it does not hold, applied by the merge rules as the file's window made them or
// onto the ledger as it is now. A file the reader takes must never crash the window, nor leave
// its tables outside what a window shows.
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string_view>

#include "ledger/recovery.h"
#include "register/errors.h"
#include "register/register_state.h"
#include "register_file/recovery/recovery_lines.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 64;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  try {
    regfile::recovery::Reader reader;
    for (std::size_t at = 0; at < bytes.size(); at += piece) reader.Feed(bytes.substr(at, piece));
    std::optional<ledger::Recovered> read = reader.Finish();
    if (!read) return 0;
    reg::Register window;
    window.FormCreate("14.03.2026");
    for (const char* name : {"A", "B", "C"}) window.Button1Click({name, "", "", ""});
    window.Button2Click("2", 1, "50");
    window.JournalSaved();
    ledger::RecoveryOffer offer = ledger::WhatIsNew(window, *read);
    // (Whether it fits the tables: read of every row a posting names, whatever the file says.)
    (void)ledger::FitsTheTables(window, offer.operations, read->provisional);
    ledger::ApplyRecovered(window, std::move(offer), (data[0] & 0x80) != 0, read->provisional);
    // (A register file opened may leave the register shorter than the contributions.)
    for (const reg::Table* table : {&window.StringGrid1, &window.StringGrid2}) {
      if (table->RowCount() < 2 || table->RowCount() > regfile::recovery::kMaxRow + 1) std::abort();
    }
  } catch (const reg::Exception&) {
  } catch (const std::bad_alloc&) {
  }
  return 0;
}
