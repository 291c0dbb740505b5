// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The window layer's own exception class. The application's exception box
// shows its message as it is; commands throw it for failures that have no
// error object of their own.
#include <stdexcept>
#include <string>

namespace Vcl {

class Exception : public std::runtime_error {
public:
    // message: UTF-8, shown to the user unchanged (it may be empty).
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
};

// A text that is not a number of the kind asked for (StrToInt, StrToFloat).
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

} // namespace Vcl
