/*
 * Checks how UART register values turn into the settings of a Windows serial line, and how the
 * driver's error flags turn back into UART status bits. The settings tests give lineSettings or
 * rawLineSettings a starting state and look at the fields that come out. ReadBackCheck then
 * compares wanted settings with altered copies, as if a driver had changed them. The error tests
 * carry flags through lineErrorBits into a PendingLineErrors, which takeWithErrors and
 * breakWithoutByte empty. The tests work on plain values and open no port.
 */
#include "platform/windows/comm_settings.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::CommSettings;

// The divisor and line control byte are the input, the other fields the expected result. The text
// doubles as the trace label, so a failing row names its own frame.
struct FrameCase {
    std::uint16_t divisor;
    std::uint8_t lineControl;
    unsigned baudRate;
    std::uint8_t byteSize, parity, stopBits;
    bool fParity;
    const char* text;
};

// The speed is 115200 divided by the divisor, so 12 gives 9600 and 384 gives 300; divisor 0 is
// treated like 1. In the line control byte, bits 0 and 1 hold the data bits less 5, bit 2 asks for
// more stop bits, bit 3 turns parity on, and bits 4 and 5 choose its kind. 0x2E has the low bits
// 10 for 7 data bits, bit 2 for 2 stop bits, and bits 3 and 5 without bit 4 for mark parity.
// Divisor 13 gives about 8861, which goes to 9600.
const FrameCase frames[] = {
    {12, 0x0A, 9600, 7, platform::oddParity, platform::oneStopBit, true,
     "9600 bit/s, 7 data bits, odd parity, 1 stop bit"},
    {384, 0x0A, 300, 7, platform::oddParity, platform::oneStopBit, true,
     "300 bit/s, 7 data bits, odd parity, 1 stop bit"},
    {1, 0x03, 115200, 8, platform::noParity, platform::oneStopBit, false,
     "115200 bit/s, 8 data bits, no parity, 1 stop bit"},
    {0, 0x03, 115200, 8, platform::noParity, platform::oneStopBit, false,
     "115200 bit/s, 8 data bits, no parity, 1 stop bit"},
    {6, 0x1B, 19200, 8, platform::evenParity, platform::oneStopBit, true,
     "19200 bit/s, 8 data bits, even parity, 1 stop bit"},
    {48, 0x2E, 2400, 7, platform::markParity, platform::twoStopBits, true,
     "2400 bit/s, 7 data bits, mark parity, 2 stop bits"},
    {96, 0x39, 1200, 6, platform::spaceParity, platform::oneStopBit, true,
     "1200 bit/s, 6 data bits, space parity, 1 stop bit"},
    {24, 0x04, 4800, 5, platform::noParity, platform::one5StopBits, false,
     "4800 bit/s, 5 data bits, no parity, 2 stop bits"},
    // not a standard speed: the nearest one
    {13, 0x03, 9600, 8, platform::noParity, platform::oneStopBit, false,
     "9600 bit/s, 8 data bits, no parity, 1 stop bit"},
    {5000, 0x03, 50, 8, platform::noParity, platform::oneStopBit, false,
     "50 bit/s, 8 data bits, no parity, 1 stop bit"},
};

// What a driver might hand over: flow control of every kind on, DTR and RTS
// in handshake modes, bytes filtered.
CommSettings driverDefaults() {
    CommSettings s;
    // With one exception the frame table expects speeds other than 1200, so a speed left over from
    // the driver shows up as a failure.
    s.baudRate = 1200;
    s.fBinary = false;
    s.fOutX = s.fInX = s.fOutxCtsFlow = s.fOutxDsrFlow = s.fDsrSensitivity = true;
    s.fNull = s.fErrorChar = s.fAbortOnError = true;
    s.fRtsControl = platform::controlHandshake;
    s.fDtrControl = platform::controlHandshake;
    return s;
}

TEST(WindowsCommSettings, FrameAndSpeedFromDivisorAndLineControl) {
    for (const FrameCase& c : frames) {
        SCOPED_TRACE(c.text);
        const CommSettings s = platform::lineSettings(driverDefaults(), c.divisor, c.lineControl);
        EXPECT_EQ(s.baudRate, c.baudRate);
        EXPECT_EQ(s.byteSize, c.byteSize);
        EXPECT_EQ(s.parity, c.parity);
        EXPECT_EQ(s.stopBits, c.stopBits);
        EXPECT_EQ(s.fParity, c.fParity);
        // frameText gets the speed already settled but the raw line control byte, so it decodes
        // the frame by itself. For 0x04 it says 2 stop bits where the settings hold one5StopBits.
        EXPECT_EQ(platform::frameText(s.baudRate, c.lineControl), c.text);
    }
}

// Starts with the unwanted flags on, so a flag that lineSettings merely left alone would fail
// here. fBinary goes the other way, from false to true, because Win32 supports no other mode. The
// handshake modes of RTS and DTR both become plain enable.
TEST(WindowsCommSettings, EveryFlowControlOffAndBytesRaw) {
    const CommSettings s = platform::lineSettings(driverDefaults(), 12, 0x0A);
    EXPECT_TRUE(s.fBinary);
    EXPECT_FALSE(s.fOutX || s.fInX || s.fOutxCtsFlow || s.fOutxDsrFlow || s.fDsrSensitivity);
    EXPECT_FALSE(s.fNull || s.fErrorChar || s.fAbortOnError);
    EXPECT_EQ(s.fRtsControl, platform::controlEnable);
    EXPECT_EQ(s.fDtrControl, platform::controlEnable);
}

// The frame is kept or dropped as a whole. If one of data bits, parity and stop bits is out of
// range, the result is 8 data bits, no parity, 1 stop bit: 7 data bits with even parity and a stop
// value of 3 does not become 7 even 1. The speed stays in either case.
TEST(WindowsCommSettings, RawKeepsSpeedAndAKnownFrame) {
    struct Case {
        const char* what;
        std::uint8_t byteSize, parity, stopBits;
        std::uint8_t rawSize, rawParity, rawStops;
    };
    const Case cases[] = {
        {"7 odd 1", 7, platform::oddParity, platform::oneStopBit, 7, platform::oddParity, platform::oneStopBit},
        {"8 none 2", 8, platform::noParity, platform::twoStopBits, 8, platform::noParity, platform::twoStopBits},
        {"parity the DCB has no name for", 8, 7, platform::oneStopBit, 8, platform::noParity, platform::oneStopBit},
        {"data bits out of range", 9, platform::oddParity, platform::oneStopBit, 8, platform::noParity,
         platform::oneStopBit},
        {"stop bits out of range", 7, platform::evenParity, 3, 8, platform::noParity, platform::oneStopBit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CommSettings current = driverDefaults();
        current.baudRate = 4800;
        current.byteSize = c.byteSize;
        current.parity = c.parity;
        current.stopBits = c.stopBits;
        const CommSettings raw = platform::rawLineSettings(current);
        EXPECT_EQ(raw.baudRate, 4800u);
        EXPECT_EQ(raw.byteSize, c.rawSize);
        EXPECT_EQ(raw.parity, c.rawParity);
        EXPECT_EQ(raw.stopBits, c.rawStops);
        // The flag has to follow the parity that comes out, not the one given: 9 data bits with
        // odd parity falls back to no parity, so it must be off.
        EXPECT_EQ(raw.fParity, c.rawParity != platform::noParity);
        EXPECT_TRUE(raw.fBinary);
        EXPECT_FALSE(raw.fOutX || raw.fInX || raw.fOutxCtsFlow || raw.fOutxDsrFlow || raw.fDsrSensitivity);
        EXPECT_FALSE(raw.fNull || raw.fErrorChar || raw.fAbortOnError);
    }
}

// The same value is put into both fields, and lineSettings treats them alike except for toggle.
// Handshake becomes enable on both lines, since the driver would otherwise move them by itself.
// Toggle becomes enable for RTS but passes through unchanged for DTR; disable is respected on
// both.
TEST(WindowsCommSettings, ModemLinesStayAsTheDriverHasThem) {
    struct Case {
        std::uint8_t given, rts, dtr;
    };
    const Case cases[] = {
        {platform::controlDisable, platform::controlDisable, platform::controlDisable},
        {platform::controlEnable, platform::controlEnable, platform::controlEnable},
        {platform::controlHandshake, platform::controlEnable, platform::controlEnable},
        {platform::controlToggle, platform::controlEnable, platform::controlToggle},
    };
    for (const Case& c : cases) {
        // The conversion to int makes the trace print a number, where a std::uint8_t would be
        // streamed as a character.
        SCOPED_TRACE(int{c.given});
        CommSettings current;
        current.fRtsControl = current.fDtrControl = c.given;
        const CommSettings s = platform::lineSettings(current, 12, 0x0A);
        EXPECT_EQ(s.fRtsControl, c.rts);
        EXPECT_EQ(s.fDtrControl, c.dtr);
    }
}

// settingsTaken must refuse a different speed, frame or flow control, with one exception: a line
// that answers 8 data bits without usable parity counts as one that has no frame of its own, and
// is accepted although 7O1 was wanted. The speed must match even then.
TEST(WindowsCommSettings, ReadBackCheck) {
    const CommSettings wanted = platform::lineSettings(CommSettings{}, 12, 0x0A);  // 9600 7O1
    struct Case {
        const char* what;
        // A lambda without captures converts to this plain function pointer. It alters a fresh
        // copy of the wanted settings, so no change reaches the next case.
        void (*change)(CommSettings&);
        bool taken;
    };
    const Case cases[] = {
        {"as set", [](CommSettings&) {}, true},
        {"other speed", [](CommSettings& s) { s.baudRate = 19200; }, false},
        {"other data bits", [](CommSettings& s) { s.byteSize = 6; }, false},
        {"other parity", [](CommSettings& s) { s.parity = platform::evenParity; }, false},
        {"other stop bits", [](CommSettings& s) { s.stopBits = platform::twoStopBits; }, false},
        {"software flow control left on", [](CommSettings& s) { s.fOutX = true; }, false},
        {"input flow control left on", [](CommSettings& s) { s.fInX = true; }, false},
        {"CTS flow control left on", [](CommSettings& s) { s.fOutxCtsFlow = true; }, false},
        {"DSR flow control left on", [](CommSettings& s) { s.fOutxDsrFlow = true; }, false},
        {"DSR sensitivity left on", [](CommSettings& s) { s.fDsrSensitivity = true; }, false},
        {"RTS handshake left on", [](CommSettings& s) { s.fRtsControl = platform::controlHandshake; }, false},
        {"line without a frame",
         [](CommSettings& s) {
             // fParity keeps the true it had for 7O1, so this case also shows that a leftover
             // parity flag does not count as a refusal.
             s.byteSize = 8;
             s.parity = platform::noParity;
         },
         true},
        {"line without a frame, parity unreadable",
         [](CommSettings& s) {
             s.byteSize = 8;
             s.parity = 7;
         },
         true},
        {"line without a frame, other speed",
         [](CommSettings& s) {
             s.byteSize = 8;
             s.parity = platform::noParity;
             s.baudRate = 300;
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CommSettings applied = wanted;
        c.change(applied);
        EXPECT_EQ(platform::settingsTaken(wanted, applied), c.taken);
    }
    // 8N1 asked and 8N1 with other stop bits given is a refusal, not a frameless line.
    const CommSettings eight = platform::lineSettings(CommSettings{}, 12, 0x03);
    CommSettings twoStops = eight;
    twoStops.stopBits = platform::twoStopBits;
    EXPECT_FALSE(platform::settingsTaken(eight, twoStops));
}

// Two driver flags, commOverrun and commRxOver, end in the same overrun bit, and flags that arrive
// together are translated together. A flag that concerns sending leaves no bit.
TEST(WindowsCommSettings, ErrorFlagsAsLineStatusBits) {
    struct Case {
        std::uint32_t flags;
        std::uint8_t bits;
    };
    const Case cases[] = {
        {0, 0},
        {platform::commRxParity, platform::lineParityError},
        {platform::commFrame, platform::lineFramingError},
        {platform::commOverrun, platform::lineOverrun},
        {platform::commRxOver, platform::lineOverrun},
        {platform::commBreak, platform::lineBreakReceived},
        {platform::commRxParity | platform::commFrame | platform::commOverrun | platform::commBreak,
         platform::lineParityError | platform::lineFramingError | platform::lineOverrun | platform::lineBreakReceived},
        {0x0100 /* transmit buffer full: not a receive error */, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        EXPECT_EQ(platform::lineErrorBits(c.flags), c.bits);
    }
    // The table above uses these constants on its expected side and would still pass if they were
    // renumbered. The numbers are therefore pinned here: they are bits 1 to 4 of the UART's line
    // status register.
    EXPECT_EQ(platform::lineParityError, 0x04);
    EXPECT_EQ(platform::lineFramingError, 0x08);
    EXPECT_EQ(platform::lineOverrun, 0x02);
    EXPECT_EQ(platform::lineBreakReceived, 0x10);
}

// Error bits gather in pending until something takes them, and taking clears them: 'A' carries the
// parity error, 'B' right after it carries 0. A break is the one error here that is delivered
// without a received byte; it comes as byte 0 and takes the waiting framing error along, 0x10 and
// 0x08 together.
TEST(WindowsCommSettings, ErrorsGoWithTheNextByteOnly) {
    platform::PendingLineErrors pending;
    pending.bits |= platform::lineErrorBits(platform::commRxParity);
    EXPECT_EQ(platform::takeWithErrors(pending, 'A'), (platform::ReceivedByte{'A', platform::lineParityError}));
    EXPECT_EQ(platform::takeWithErrors(pending, 'B'), (platform::ReceivedByte{'B', 0}));
    EXPECT_FALSE(platform::breakWithoutByte(pending));

    pending.bits |= platform::lineErrorBits(platform::commFrame);
    EXPECT_FALSE(platform::breakWithoutByte(pending)) << "a framing error waits for its byte";
    pending.bits |= platform::lineErrorBits(platform::commBreak);
    EXPECT_EQ(platform::breakWithoutByte(pending),
              (platform::ReceivedByte{0, platform::lineBreakReceived | platform::lineFramingError}));
    // Left standing, the bits would be reported a second time with the next byte.
    EXPECT_EQ(pending.bits, 0);
}

// Windows opens ports above COM9 only under the device prefix, so it is put before short names. A
// path that already starts with a device prefix, of either kind, must come back unchanged.
TEST(WindowsCommSettings, DevicePaths) {
    EXPECT_EQ(platform::commDevicePath("COM1"), "\\\\.\\COM1");
    EXPECT_EQ(platform::commDevicePath("COM17"), "\\\\.\\COM17");
    EXPECT_EQ(platform::commDevicePath("\\\\.\\COM3"), "\\\\.\\COM3");
    EXPECT_EQ(platform::commDevicePath("\\\\?\\USB#VID_0403"), "\\\\?\\USB#VID_0403");
}

}  // namespace
