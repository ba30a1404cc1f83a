/*
 * Plays a Telnet serial device server on plain byte buffers. serverGreeting comes first on a
 * connection and opens the option negotiation; serverTake then feeds each client byte to the
 * decoder and sorts the resulting events into machine data, option replies and COM port commands.
 * takeCommand applies a command to the settings and writes the answer. The decoder, options and
 * settings persist in ComPortServer between calls, while results are appended to the caller's
 * ServerInput.
 */
#include "sim/com_port_server.h"

#include <span>

namespace sim {

namespace t = platform::telnet;

namespace {

void answer(std::string& out, std::uint8_t command, std::span<const std::uint8_t> value) {
    // RFC 2217 numbers a server's answer 100 above the client's command, so SET-BAUDRATE, 1, is
    // answered as 101.
    t::appendComPort(out, static_cast<std::uint8_t>(command + t::serverAnswer), value);
}

void answerByte(std::string& out, std::uint8_t command, std::uint8_t value) {
    const std::uint8_t v[1] = {value};
    answer(out, command, v);
}

// One COM port command: taken into the settings (a value 0 asks for the
// current one) and answered with what the line now has.
void takeCommand(ComPortServer& s, std::uint8_t command, std::span<const std::uint8_t> value, ServerInput& in) {
    // Returns before anything is stored, so a silent server keeps its old settings as well.
    if (s.fault == ServerFault::silent)
        return;
    LineSettings& line = s.settings;
    // A command without a value thus counts as 0, which for most settings is a question.
    const std::uint8_t first = value.empty() ? 0 : value[0];
    const std::string name(t::comPortCommandName(command));
    switch (command) {
    case t::setBaudrate: {
        const std::uint32_t speed = t::fromBigEndian(value).value_or(0);
        if (speed != 0) {
            line.bitsPerSecond = speed;
            in.changes.push_back(name + " " + std::to_string(speed));
        }
        // Only the answer is doubled: a client asking for 9600 is told 19200, while the settings
        // keep 9600.
        const std::uint32_t answered = s.fault == ServerFault::wrongSpeed ? line.bitsPerSecond * 2 : line.bitsPerSecond;
        answer(in.reply, command, t::bigEndian(answered));
        return;
    }
    case t::setDatasize:
        // A size outside 5 to 8 changes nothing and is answered with the present one, so the
        // client can see it was not taken.
        if (first >= 5 && first <= 8) {
            line.dataBits = first;
            in.changes.push_back(name + " " + std::to_string(first));
        }
        answerByte(in.reply, command, line.dataBits);
        return;
    case t::setParity:
        if (first >= t::parityNone && first <= t::paritySpace) {
            line.parity = first;
            in.changes.push_back(name + " " + std::string(t::parityName(first)));
        }
        // The wrong frame, too, is only in the answer; line.parity keeps what the client asked
        // for.
        answerByte(in.reply, command, s.fault == ServerFault::wrongFrame ? t::parityEven : line.parity);
        return;
    case t::setStopsize:
        if (first >= 1 && first <= 3) {
            line.stopBits = first;
            in.changes.push_back(name + " " + std::to_string(first));
        }
        answerByte(in.reply, command, line.stopBits);
        return;
    case t::setControl:
        if (first != 0) {
            // Values 1 to 3 are kept and returned for a later 0. A higher one, such as 8, is
            // listed as a change and echoed, but leaves the stored flow control alone.
            if (first <= 3)
                line.control = first;  // outbound flow control; the others are modem lines
            in.changes.push_back(name + " " + std::to_string(first));
        }
        answerByte(in.reply, command, first == 0 ? line.control : first);
        return;
    case t::setLinestateMask:
        // Here 0 is a real mask and not a question, so it is stored like any other value.
        line.linestateMask = first;
        in.changes.push_back(name + " " + std::to_string(first));
        answerByte(in.reply, command, first);
        return;
    case 0: {  // signature
        static constexpr std::string_view signature = "kfetch-sim";
        answer(in.reply, command, std::span(reinterpret_cast<const std::uint8_t*>(signature.data()), signature.size()));
        return;
    }
    // Echoed unchanged, neither stored nor listed among the changes.
    default:  // modem state mask, purge, flow control: taken as they are
        answer(in.reply, command, value);
        return;
    }
}

}  // namespace

bool parseServerFault(std::string_view text, ServerFault& fault) {
    if (text == "refuse-com-port")
        fault = ServerFault::refuseComPort;
    else if (text == "wrong-speed")
        fault = ServerFault::wrongSpeed;
    else if (text == "wrong-frame")
        fault = ServerFault::wrongFrame;
    else if (text == "silent")
        fault = ServerFault::silent;
    else
        return false;
    return true;
}

std::string serverGreeting(ComPortServer& server) {
    // The options must be replaced before start(), so that the negotiation runs without COM port
    // control from its first bytes.
    if (server.fault == ServerFault::refuseComPort)
        server.options =
            t::Options({t::binaryOption, t::suppressGoAheadOption}, {t::binaryOption, t::suppressGoAheadOption});
    return server.options.start();
}

void serverTake(ComPortServer& server, const std::uint8_t* bytes, std::size_t count, ServerInput& input) {
    for (std::size_t i = 0; i < count; ++i) {
        t::Event event;
        // No event is complete yet. The decoder keeps its state in the server, so a Telnet
        // sequence may be split between two calls.
        if (!server.decoder.push(bytes[i], event))
            continue;
        switch (event.kind) {
        case t::Event::Kind::data: input.data.push_back(event.value); break;
        case t::Event::Kind::option: input.reply += server.options.take(event.value, event.option); break;
        case t::Event::Kind::subnegotiation:
            // Commands count only after COM port control has been agreed. The first payload byte
            // is the command and the rest its value, so an empty payload has to be ruled out
            // first.
            if (event.option == t::comPortOption && server.options.remoteOn(t::comPortOption) && !event.payload.empty())
                takeCommand(server, event.payload[0], std::span(event.payload).subspan(1), input);
            break;
        case t::Event::Kind::command:
        case t::Event::Kind::malformed:  // a client's framing fault: the bytes are dropped
            break;
        }
    }
}

std::string settingsText(const LineSettings& s) {
    std::string text = std::to_string(s.bitsPerSecond) + " bit/s, " + std::to_string(s.dataBits) + " data bits, " +
                       std::string(t::parityName(s.parity)) + " parity, ";
    // Stop size 3 means one and a half stop bits, which is why the last case is not "3".
    text += s.stopBits == 1 ? "1 stop bit" : s.stopBits == 2 ? "2 stop bits" : "1.5 stop bits";
    return text;
}

}  // namespace sim
