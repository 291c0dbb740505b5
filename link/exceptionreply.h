// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Modbus exception replies, as the bytes on the wire show them, and the
// words the programs give them and a failed transaction's status. TModBus
// reports an exception reply as MbShortReply (it is shorter than the reply
// the transaction waits for) and leaves its bytes in the input queue, where
// the next transaction discards them; a caller that wants to name the
// controller's refusal looks at them first.
#include "link/tmodbus.h"

#include <cstdint>
#include <optional>
#include <string>

// Right after a transaction that did not end in MbOk: the exception code of
// an exception reply waiting whole in the input queue (the link's address,
// a function code with the high bit set, the code, a good CRC), or nothing
// when the bytes waiting are anything else or none. Takes the waiting bytes
// off the queue in either case, which the next transaction would do anyway.
// Throws what InQueue and Receive throw.
std::optional<std::uint8_t> TakeExceptionReply(TModBus& link);

// "exception 02, illegal data address": the code in two hex digits and its
// standard meaning ("unknown code" for a code the standard does not name).
std::string ExceptionText(std::uint8_t code);

// The same in Polish, for the windows: "wyjątek 02, niedozwolony adres
// danych" ("nieznany kod" for a code the standard does not name).
std::string ExceptionTextPolish(std::uint8_t code);

// A failed transaction's status in the windows' words, its number included:
// the controller's refusal (ExceptionTextPolish) when exception holds what
// TakeExceptionReply found, otherwise what the status says of the reply.
std::string FailedStatusTextPolish(int status, std::optional<std::uint8_t> exception);
