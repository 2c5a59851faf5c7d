#include "record_file.h"

#include "register/errors.h"

namespace regfile {

namespace {

// The number shown in "I/O error %d": the system's own code for a SystemError.
int ShownCode(int code) {
  return code >= kSystemErrorBase ? code - kSystemErrorBase : code;
}

}  // namespace

std::string IoMessage(int code) {
  switch (code) {
    case kFileNotFound:
      return "File not found";
    case kInvalidFilename:
      return "Invalid filename";
    case kTooManyOpenFiles:
      return "Too many open files";
    case kAccessDenied:
      return "File access denied";
    case kReadBeyondEnd:
      return "Read beyond end of file";
    case kDiskFull:
      return "Disk full";
    case 106:
      return "Invalid numeric input";
    default:
      return "I/O error " + std::to_string(ShownCode(code));
  }
}

void Check(int code) {
  if (code != kOk) throw reg::EInOutError(ShownCode(code), IoMessage(code));
}

}  // namespace regfile
