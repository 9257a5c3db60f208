#pragma once

#include <expected>
#include <string>
#include <utility>

namespace shell {

// The one error type of the shell: a readable text, passed on unchanged by callers.
class Error {
  public:
    explicit Error(std::string message) : message_(std::move(message)) {}
    const std::string& message() const { return message_; }

  private:
    std::string message_;
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected(Error(std::move(message)));
}

}  // namespace shell
