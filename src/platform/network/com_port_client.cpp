/*
 * Acts as the client of Telnet's serial port control option: it turns a divisor and a line control
 * byte into settings, asks the server for them and checks the answers. setLine records what was
 * asked and marks four commands as awaited. take then runs network bytes through the decoder and
 * sorts the events into line data, option replies and server answers. An answer clears its mark,
 * and the first that differs leaves a mismatch text; settingsConfirmed wants no marks and no
 * mismatch.
 */
#include "platform/network/com_port_client.h"

#include <span>

namespace platform {

namespace t = telnet;

namespace {

std::string speedText(std::uint32_t bitsPerSecond) { return std::to_string(bitsPerSecond) + " bit/s"; }

std::string stopText(std::uint32_t stopSize) {
    switch (stopSize) {
    case t::stopOne: return "1 stop bit";
    case t::stopTwo: return "2 stop bits";
    case 3: return "1.5 stop bits";
    default: return "stop size " + std::to_string(stopSize);
    }
}

std::string parityText(std::uint32_t parity) {
    return parity <= 0xFF ? std::string(t::parityName(static_cast<std::uint8_t>(parity))) + " parity"
                          : "parity " + std::to_string(parity);
}

}  // namespace

// Line control 0x1E, for example, gives 5 + 2 = 7 data bits, two stop bits from bit 2, and even
// parity, as bit 3 is set and bits 4 and 5 hold 1. With 5 data bits, bit 2 means 1.5 stop bits
// instead, sent as 3.
ComPortSettings comPortSettingsFor(std::uint16_t divisor, std::uint8_t lineControl) {
    ComPortSettings s;
    s.bitsPerSecond = standardSpeed(divisor);
    s.dataBits = static_cast<std::uint8_t>(5 + (lineControl & 0x03));
    if (lineControl & 0x04)
        s.stopSize = s.dataBits == 5 ? 3 : t::stopTwo;
    if (lineControl & 0x08) {
        static constexpr std::uint8_t parities[] = {t::parityOdd, t::parityEven, t::parityMark, t::paritySpace};
        s.parity = parities[(lineControl >> 4) & 0x03];
    }
    s.breakOn = (lineControl & 0x40) != 0;
    return s;
}

std::string ComPortClient::greeting() { return options_.start(); }

void ComPortClient::take(const std::uint8_t* bytes, std::size_t count, std::deque<ReceivedByte>& received,
                         std::string& reply) {
    // A protocol fault ends the loop, and while its text stands later calls take no bytes either.
    for (std::size_t i = 0; i < count && protocolFault_.empty(); ++i) {
        t::Event event;
        if (!decoder_.push(bytes[i], event))
            continue;
        switch (event.kind) {
        case t::Event::Kind::data:
            // Faults come in a notification of their own, so they are gathered until the next data
            // byte, which carries them all and clears them.
            received.push_back({event.value, pendingFaults_});
            pendingFaults_ = 0;
            break;
        case t::Event::Kind::option: reply += options_.take(event.value, event.option); break;
        case t::Event::Kind::subnegotiation:
            if (event.option == t::comPortOption && !event.payload.empty())
                takeComPort(event.payload);
            break;
        case t::Event::Kind::command: break;  // NOP, GA and the like carry nothing for the line
        case t::Event::Kind::malformed:
            protocolFault_ = "a Telnet subnegotiation that does not end (longer than " + std::to_string(t::maxPayload) +
                             " bytes or broken off: an undoubled 0xFF or a lost IAC SE)";
            break;
        }
    }
}

void ComPortClient::takeComPort(const std::vector<std::uint8_t>& payload) {
    if (payload[0] < t::serverAnswer)
        return;  // a client's command: not for us
    // An answer bears the command's number raised by serverAnswer; taking that off gives the index
    // into awaited_.
    const std::uint8_t command = static_cast<std::uint8_t>(payload[0] - t::serverAnswer);
    const std::span<const std::uint8_t> value = std::span(payload).subspan(1);
    if (command == t::notifyLinestate) {
        if (!value.empty())
            pendingFaults_ |= value[0] & t::linestateFaults;
        return;
    }
    // The range test must come before the indexing. Repeated answers and those to commands not
    // awaited, such as setControl, end here.
    if (command >= awaited_.size() || command == 0 || !awaited_[command])
        return;
    if (command == t::setBaudrate) {
        // A value that cannot be read as a number leaves the mark set, so the speed still counts
        // as unanswered.
        if (const std::optional<std::uint32_t> speed = t::fromBigEndian(value))
            check(command, *speed);
        return;
    }
    if (value.size() == 1)
        check(command, value[0]);
}

void ComPortClient::check(std::uint8_t command, std::uint32_t answered) {
    // Cleared even when the value is wrong: the command has been answered, and mismatch_ carries
    // the failure.
    awaited_[command] = false;
    if (!mismatch_.empty())
        return;  // the first one is reported
    switch (command) {
    case t::setBaudrate:
        if (answered != asked_.bitsPerSecond)
            mismatch_ = "the server set " + speedText(answered) + ", not " + speedText(asked_.bitsPerSecond);
        break;
    case t::setDatasize:
        if (answered != asked_.dataBits)
            mismatch_ =
                "the server set " + std::to_string(answered) + " data bits, not " + std::to_string(asked_.dataBits);
        break;
    case t::setParity:
        if (answered != asked_.parity)
            mismatch_ = "the server set " + parityText(answered) + ", not " + parityText(asked_.parity);
        break;
    case t::setStopsize:
        if (answered != asked_.stopSize)
            mismatch_ = "the server set " + stopText(answered) + ", not " + stopText(asked_.stopSize);
        break;
    default: break;
    }
}

std::string ComPortClient::setLine(const ComPortSettings& s) {
    asked_ = s;
    lineSet_ = true;
    // A mismatch with the previous settings must not count against the new ones.
    mismatch_.clear();
    std::string out;
    t::appendComPort(out, t::setBaudrate, t::bigEndian(s.bitsPerSecond));
    const std::uint8_t dataSize[1] = {s.dataBits};
    const std::uint8_t parity[1] = {s.parity};
    const std::uint8_t stopSize[1] = {s.stopSize};
    const std::uint8_t noFlow[1] = {t::controlNoFlow};
    const std::uint8_t mask[1] = {t::linestateFaults};
    t::appendComPort(out, t::setDatasize, dataSize);
    t::appendComPort(out, t::setParity, parity);
    t::appendComPort(out, t::setStopsize, stopSize);
    t::appendComPort(out, t::setControl, noFlow);
    t::appendComPort(out, t::setLinestateMask, mask);
    // Break is sent only when it changes; breakOn_ holds the state last asked for.
    if (s.breakOn != breakOn_) {
        constexpr std::uint8_t controlBreakOn = 5;
        constexpr std::uint8_t controlBreakOff = 6;
        const std::uint8_t breakState[1] = {s.breakOn ? controlBreakOn : controlBreakOff};
        t::appendComPort(out, t::setControl, breakState);
        breakOn_ = s.breakOn;
    }
    awaited_.fill(false);
    // Only these four decide whether the line is confirmed; the control and mask requests may go
    // unanswered.
    for (std::uint8_t c : {t::setBaudrate, t::setDatasize, t::setParity, t::setStopsize})
        awaited_[c] = true;
    return out;
}

bool ComPortClient::settingsConfirmed() const {
    // Before the first setLine nothing is confirmed, even with no answer awaited.
    if (!lineSet_ || !mismatch_.empty())
        return false;
    for (bool a : awaited_)
        if (a)
            return false;
    return true;
}

std::string ComPortClient::unanswered() const {
    std::string names;
    // Starts at 1 because command 0 is never awaited; the result is empty once every answer is in.
    for (std::size_t c = 1; c < awaited_.size(); ++c) {
        if (!awaited_[c])
            continue;
        if (!names.empty())
            names += ", ";
        names += t::comPortCommandName(static_cast<std::uint8_t>(c));
    }
    return names;
}

}  // namespace platform
