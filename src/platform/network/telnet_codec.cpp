/*
 * Reads and writes the Telnet byte stream and keeps the state of option negotiation. The decoder
 * takes one byte per push and holds its state between calls, so a command may be split over any
 * number of reads. Option events are meant for Options, which answers the peer's verbs and records
 * what is on, asked or refused on each side. The append functions build outgoing bytes, doubling
 * 0xFF wherever it is data so that the peer does not read it as a command.
 */
#include "platform/network/telnet_codec.h"

namespace platform::telnet {

// Returns true only when this byte completed an event; on false, `event` is left as it was. IAC
// IAC gives false, then true with one data byte 0xFF.
bool Decoder::push(std::uint8_t byte, Event& event) {
    switch (state_) {
    case State::data:
        if (byte == iac) {
            state_ = State::command;
            return false;
        }
        event = {Event::Kind::data, byte, 0, {}};
        return true;
    case State::command:
        if (byte == iac) {
            state_ = State::data;
            event = {Event::Kind::data, iac, 0, {}};
            return true;
        }
        // IAC itself was handled above, so what is left from willVerb up is the four option verbs,
        // each followed by an option byte.
        if (byte >= willVerb) {
            verb_ = byte;
            state_ = State::option;
            return false;
        }
        if (byte == sb) {
            state_ = State::subOption;
            return false;
        }
        state_ = State::data;
        event = {Event::Kind::command, byte, 0, {}};
        return true;
    case State::option:
        state_ = State::data;
        event = {Event::Kind::option, verb_, byte, {}};
        return true;
    case State::subOption:
        subOption_ = byte;
        // The last subnegotiation's bytes stay until here, so they must be dropped before new ones
        // are collected.
        payload_.clear();
        state_ = State::sub;
        return false;
    case State::sub:
        if (byte == iac) {
            state_ = State::subCommand;
            return false;
        }
        return keep(byte, event);
    case State::subCommand:
        if (byte == iac) {
            // Set before keep, which may override it with State::data when the payload is full.
            state_ = State::sub;
            return keep(iac, event);
        }
        state_ = State::data;
        if (byte == se) {
            event = {Event::Kind::subnegotiation, 0, subOption_, payload_};
            return true;
        }
        // A command inside a subnegotiation: its end was lost, or a byte
        // inside it was not escaped.
        event = {Event::Kind::malformed, byte, subOption_, {}};
        return true;
    }
    return false;
}

// Adds a payload byte and reports nothing, until maxPayload bytes are held: the next one gives a
// malformed event instead, which bounds the memory a lost IAC SE can take.
bool Decoder::keep(std::uint8_t byte, Event& event) {
    if (payload_.size() < maxPayload) {
        payload_.push_back(byte);
        return false;
    }
    // Too long to be one: it will not end where the sender meant it to.
    state_ = State::data;
    event = {Event::Kind::malformed, byte, subOption_, {}};
    return true;
}

void appendData(std::string& out, std::uint8_t byte) {
    out.push_back(static_cast<char>(byte));
    if (byte == iac)
        out.push_back(static_cast<char>(iac));
}

void appendData(std::string& out, std::span<const std::uint8_t> bytes) {
    for (std::uint8_t b : bytes)
        appendData(out, b);
}

void appendOption(std::string& out, std::uint8_t verb, std::uint8_t option) {
    out.push_back(static_cast<char>(iac));
    out.push_back(static_cast<char>(verb));
    out.push_back(static_cast<char>(option));
}

// The framing IAC bytes go out single and the payload through appendData, so a payload of 1, 0xFF
// travels as 1, 0xFF, 0xFF and cannot be taken for the closing IAC SE.
void appendSubnegotiation(std::string& out, std::uint8_t option, std::span<const std::uint8_t> payload) {
    out.push_back(static_cast<char>(iac));
    out.push_back(static_cast<char>(sb));
    appendData(out, option);
    appendData(out, payload);
    out.push_back(static_cast<char>(iac));
    out.push_back(static_cast<char>(se));
}

void appendComPort(std::string& out, std::uint8_t command, std::span<const std::uint8_t> value) {
    std::vector<std::uint8_t> payload{command};
    payload.insert(payload.end(), value.begin(), value.end());
    appendSubnegotiation(out, comPortOption, payload);
}

// Most significant byte first: 9600 is 0x2580 and becomes 0, 0, 0x25, 0x80.
std::array<std::uint8_t, 4> bigEndian(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
            static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

std::optional<std::uint32_t> fromBigEndian(std::span<const std::uint8_t> value) {
    if (value.size() != 4)
        return std::nullopt;
    // Each shifted byte is widened to 32 unsigned bits first; as a plain int, a top byte of 0x80
    // or more would run into the sign bit.
    return std::uint32_t{value[0]} << 24 | std::uint32_t{value[1]} << 16 | std::uint32_t{value[2]} << 8 | value[3];
}

Options::Options(std::initializer_list<std::uint8_t> local, std::initializer_list<std::uint8_t> remote) {
    for (std::uint8_t o : local)
        local_[o].wanted = true;
    for (std::uint8_t o : remote)
        remote_[o].wanted = true;
}

// Marks each request as asked, so that take can tell an answer from a request of the peer's. A
// second call repeats nothing that is on or still awaiting its answer.
std::string Options::start() {
    std::string out;
    for (unsigned o = 0; o < local_.size(); ++o) {
        Side& side = local_[o];
        if (side.wanted && !side.on && !side.asked) {
            side.asked = true;
            appendOption(out, willVerb, static_cast<std::uint8_t>(o));
        }
    }
    for (unsigned o = 0; o < remote_.size(); ++o) {
        Side& side = remote_[o];
        if (side.wanted && !side.on && !side.asked) {
            side.asked = true;
            appendOption(out, doVerb, static_cast<std::uint8_t>(o));
        }
    }
    return out;
}

// DO and DONT speak of our side and are answered with WILL or WONT; WILL and WONT speak of the
// peer's side and are answered with DO or DONT.
std::string Options::take(std::uint8_t verb, std::uint8_t option) {
    std::string out;
    switch (verb) {
    case doVerb: take(local_[option], true, willVerb, wontVerb, option, out); break;
    case dontVerb: take(local_[option], false, willVerb, wontVerb, option, out); break;
    case willVerb: take(remote_[option], true, doVerb, dontVerb, option, out); break;
    case wontVerb: take(remote_[option], false, doVerb, dontVerb, option, out); break;
    default: break;
    }
    return out;
}

void Options::take(Side& side, bool enable, std::uint8_t yes, std::uint8_t no, std::uint8_t option, std::string& out) {
    // Whatever the peer says settles our request, so the flag is cleared, but its old value
    // decides whether an answer is due. After our WILL, a DO turns the option on silently; an
    // unasked DO for a wanted option is answered with WILL.
    const bool asked = side.asked;
    side.asked = false;
    if (enable) {
        if (side.on)
            return;  // already so: no answer, or the ends would loop
        if (!side.wanted) {
            appendOption(out, no, option);  // refused
            return;
        }
        side.on = true;
        side.refused = false;
        if (!asked)
            appendOption(out, yes, option);  // agreed; an answer to our own request needs none
        return;
    }
    if (side.on) {
        side.on = false;
        // An option that was on and is ended later counts as refused too, which is how the network
        // line notices a server dropping BINARY in mid-run.
        if (side.wanted)
            side.refused = true;
        appendOption(out, no, option);  // the peer ends it; we confirm
        return;
    }
    // A no for an option that is off and was not asked for changes nothing and gets no answer.
    if (asked)
        side.refused = true;  // the peer said no to our request: nothing to answer
}

std::string_view comPortCommandName(std::uint8_t command) {
    // Indexed by command number, so the order matters: 1 is SET-BAUDRATE, 12 is PURGE-DATA, and 13
    // or more falls to the unknown text.
    static constexpr std::string_view names[] = {
        "SIGNATURE",          "SET-BAUDRATE",        "SET-DATASIZE",      "SET-PARITY",          "SET-STOPSIZE",
        "SET-CONTROL",        "NOTIFY-LINESTATE",    "NOTIFY-MODEMSTATE", "FLOWCONTROL-SUSPEND", "FLOWCONTROL-RESUME",
        "SET-LINESTATE-MASK", "SET-MODEMSTATE-MASK", "PURGE-DATA"};
    return command < std::size(names) ? names[command] : "an unknown command";
}

std::string_view parityName(std::uint8_t parity) {
    switch (parity) {
    case parityNone: return "no";
    case parityOdd: return "odd";
    case parityEven: return "even";
    case parityMark: return "mark";
    case paritySpace: return "space";
    default: return "unknown";
    }
}

}  // namespace platform::telnet
