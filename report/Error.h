#pragma once

#include <stdexcept>
#include <string>

namespace pindrel {

// An error that abandons the current user action. The caller (window or command-line tool)
// shows its text; the program goes on.
class ActionError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The HEX file could not be read or parsed. The text names the file and the line.
class HexFileError : public ActionError {
  public:
    using ActionError::ActionError;
};

// A file on disk other than a HEX file's content could not be opened, locked, written, hashed
// or replaced. The text names the file, the step and the reason.
class FileAccessError : public ActionError {
  public:
    using ActionError::ActionError;
};

} // namespace pindrel

namespace pindrel {

// An exchange with the device failed (no pipe, a failed write or read, a short or long
// reply): the link is at fault, not the data. The text names the request and the address.
class TransferError : public ActionError {
  public:
    using ActionError::ActionError;
};

} // namespace pindrel
