#pragma once

#include <stdexcept>

namespace pindrel {

// A backend this program has cannot start here (a library missing or broken); the text names
// what and where it looked. Each program tells the user in its own way.
class UsbBackendError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

} // namespace pindrel
