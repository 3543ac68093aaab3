#pragma once
// Outcome of an operation that can fail with a human-readable description.
#include <string>
#include <utility>

namespace vortell::framework {

class Status {
public:
    static Status ok() { return Status{}; }
    static Status failure(std::string message) { return Status{std::move(message), true}; }

    explicit operator bool() const { return !failed_; }
    const std::string& error() const { return message_; }

private:
    Status() = default;
    Status(std::string message, bool failed) : message_(std::move(message)), failed_(failed) {}

    std::string message_;
    bool failed_ = false;
};

}  // namespace vortell::framework
