// The store of the ledger for a file the user names: a book for a name ending in ".bdx" (in any
// case), a .bd record file for any other name. The one place where a file's extension decides
// anything: the window asks here once for what it opened or saves as, and works through the
// store from then on.
#pragma once

#include <memory>
#include <string>

#include "ledger/ledger.h"

namespace regfile {

std::unique_ptr<ledger::Store> StoreFor(const std::string& path);

}  // namespace regfile
