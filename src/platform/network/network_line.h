// A serial line on a serial device server, reached over TCP: the second
// kind of line behind the UART model, beside the host's serial devices.
//   rfc2217://HOST:PORT   Telnet with COM port control: the divisor and
//                         line control writes become the server's settings
//   socket://HOST:PORT    raw TCP: bytes as they come; speed and frame are
//                         whatever the server's port is set to
// HOST is a name, an IPv4 address or an IPv6 address in brackets.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "platform/uart/uart_model.h"

namespace platform {

// Does this COM port setting name a network line (by its scheme)?
bool isNetworkLineName(std::string_view name);

// Does it name a raw TCP line, whose speed and frame are the server's own
// whatever the UART is programmed to?
bool keepsServerSettings(std::string_view name);

// How long the server has to agree to COM port control and to answer the
// speed and frame settings.
inline constexpr std::chrono::seconds serverAnswerBound{2};

// Connects now (within the host's connection bound) and returns the line.
// Every failure ends the run with deviceFailure and a line naming the
// server and what went wrong, run-time error 162: a name that is no URL of
// the two kinds or does not resolve, a refused or timed-out connection, a
// server that refuses COM port control or sets another speed or frame than
// the UART asks for, or does not answer within serverAnswerBound.  A
// connection lost later ends the run the same way, as a serial device that
// has gone away does.  The line's wakeHandle is the connection's.
std::unique_ptr<SerialHost> openNetworkLine(const std::string& name);

}  // namespace platform
