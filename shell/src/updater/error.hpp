#pragma once
// Every failure of the update installer is returned to the caller as an UpdateError whose
// message is the text the caller shows or logs; nothing here talks to the user.
#include <stdexcept>
#include <string>

namespace vortell::updater {

class UpdateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace vortell::updater
