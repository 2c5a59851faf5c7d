// Where tests make the system's steps of a save fail (or stop the process), or its locks, as the
// system may: set by the tests' fakes, used by this system's file access alone.
#pragma once

#include <functional>
#include <string>

#include "files/access.h"

namespace regfile {

#ifdef _WIN32
// The call that puts a save's new file in the place of the old one keeping a backup of it: by
// default ReplaceFileW, whose result is 0 for success or the system's error code. Tests put in
// calls that fail as the system documents it may, leaving the files as it says.
using ReplaceCall = std::function<unsigned long(
    const std::wstring& replaced, const std::wstring& replacement, const std::wstring& backup)>;
// An empty call restores ReplaceFileW.
void SetReplaceCall(ReplaceCall call);
#else
// The steps of a save on Linux where a test may make the system fail (or stop the process).
enum class SaveStep { CreateUnnamed, Link, Close, Rename, FlushFolder };
// Called before each step: a nonzero result is taken as the errno that step failed with. An empty
// hook restores the ordinary steps.
using SaveStepHook = std::function<int(SaveStep)>;
void SetSaveStepHook(SaveStepHook hook);
#endif

// Makes every lock (and every question about locks) of this file access fail with the system's
// error `error`, as a file system without locks fails them (ENOLCK; on Windows
// ERROR_NOT_SUPPORTED); 0 restores the system's locks.
void SetLockFault(int error);

}  // namespace regfile
