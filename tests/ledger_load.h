// A register's tables and journal put into an empty server ledger at once, as its owner can with
// COPY ... FROM STDIN (the benchmark's large ledgers, a table of cases' ledger as it begins; the
// treasurers' functions book one operation at a time).
#pragma once

#include <string>

#include "register/register_state.h"

struct pg_conn;

// Writes `state` into the ledger of the connection (a superuser's or the owner's): its entries,
// sizes, journal and settings. Raises std::runtime_error with the server's words.
void LoadLedger(pg_conn* conn, const reg::Register& state);
