/*
 * Feeds command lines to the simulator's option parser and compares the resulting options, or the
 * reason for refusal, with what is expected. No simulator is started: each test calls the parser
 * in this process and looks only at the returned value. An empty error string means the line was
 * accepted, so tests of good lines check that first and then the fields. Serial, bus and network
 * line modes accept different options, which is why good lines are split by mode and many of the
 * bad ones mix modes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/sim_options.h"

namespace {

// Taking the vector by value lets a test write the arguments as a braced list. The views point at
// string literals, which live as long as the program, so no argument text can dangle.
sim::ParsedOptions parse(std::vector<std::string_view> args) { return sim::parseOptions(args); }

TEST(SimOptions, DefaultsAreAPseudoTerminalAt9600WithASample) {
    sim::ParsedOptions p = parse({});
    // A fatal check, since the fields below say nothing useful about a line that was refused.
    ASSERT_EQ(p.error, "");
    EXPECT_TRUE(p.options.busPath.empty());
    EXPECT_FALSE(p.options.busTcp);
    // With neither a bus path nor a bus TCP address set, the line counts as serial mode. The TCP
    // test further down shows that the address alone is enough to switch it.
    EXPECT_FALSE(sim::busMode(p.options));
    EXPECT_TRUE(p.options.devicePath.empty());
    EXPECT_EQ(p.options.speed, 9600u);
    EXPECT_EQ(p.options.lingerMs, 5000u);
    EXPECT_EQ(p.options.pace, sim::Pace::line);
    EXPECT_EQ(p.options.sampleSize, 2048u);
    EXPECT_EQ(p.options.box, sim::BoxKind::normal);
}

// The two spellings are "--speed 2400", where the value is the next argument, and "--pace=fast",
// where it follows an equals sign. Serial and bus options need separate command lines because the
// parser refuses mixtures such as --bus with --speed. --device is present in the serial line
// because --frame is refused without it.
TEST(SimOptions, ReadsEveryOptionInBothSpellings) {
    sim::ParsedOptions serial = parse({"--speed",
                                       "2400",
                                       "--pace=fast",
                                       "--linger",
                                       "0",
                                       "--link",
                                       "/tmp/l",
                                       "--pty-link-file=/tmp/f",
                                       "--program",
                                       "p.bin",
                                       "--noise-before-star",
                                       "9",
                                       "--star-delay",
                                       "300",
                                       "--silent",
                                       "--noise-before-program=4",
                                       "--gap-every",
                                       "100",
                                       "--gap-ms",
                                       "20",
                                       "--gap-until",
                                       "/tmp/go",
                                       "--log",
                                       "/tmp/log",
                                       "--device",
                                       "/dev/x",
                                       "--frame",
                                       "8N1"});
    ASSERT_EQ(serial.error, "");
    const sim::Options& s = serial.options;
    EXPECT_EQ(s.speed, 2400u);
    EXPECT_EQ(s.pace, sim::Pace::fast);
    // Zero is a proper value here and must replace the default of 5000, not be taken as "not
    // given".
    EXPECT_EQ(s.lingerMs, 0u);
    EXPECT_EQ(s.linkPath, "/tmp/l");
    EXPECT_EQ(s.ptyLinkFile, "/tmp/f");
    EXPECT_EQ(s.programPath, "p.bin");
    EXPECT_EQ(s.noiseBeforeStar, 9u);
    EXPECT_EQ(s.starDelayMs, 300u);
    EXPECT_TRUE(s.silent);
    EXPECT_EQ(s.noiseBeforeProgram, 4u);
    EXPECT_EQ(s.gapEvery, 100u);
    EXPECT_EQ(s.gapMs, 20u);
    EXPECT_EQ(s.gapUntilPath, "/tmp/go");
    EXPECT_EQ(s.logPath, "/tmp/log");
    EXPECT_EQ(s.devicePath, "/dev/x");
    // 8N1 clears the flag; a frame of 7O1 is the other spelling used in this file.
    EXPECT_FALSE(s.sevenOddOne);

    // --gap-reads needs --gap-every, which in turn needs --gap-ms, so all three are given even
    // though the gap time is 0. The values 32800 and 60001 lie above 32767, so a field that held
    // them as signed 16-bit numbers would fail the comparisons below.
    sim::ParsedOptions bus =
        parse({"--bus", "/tmp/s", "--once", "--offer-on-read", "32700", "--line-errors", "--box", "no-release",
               "--sample-size", "60001", "--gap-every", "9", "--gap-ms", "0", "--gap-reads", "32800"});
    ASSERT_EQ(bus.error, "");
    EXPECT_EQ(bus.options.busPath, "/tmp/s");
    EXPECT_TRUE(bus.options.once);
    EXPECT_EQ(bus.options.offerOnRead, 32700u);
    EXPECT_TRUE(bus.options.lineErrors);
    EXPECT_EQ(bus.options.box, sim::BoxKind::noRelease);
    EXPECT_EQ(bus.options.sampleSize, 60001u);
    EXPECT_EQ(bus.options.gapReads, 32800u);

    struct Net {
        std::vector<std::string_view> args;
        const char* host;
        const char* port;
        bool rfc2217;
    };
    // The bracketed IPv6 address must come back without its brackets: "[::1]:0" gives host "::1"
    // and port 0. The rows also cover both ends of the port range, 0 and 65535, and show that
    // --tcp, unlike --bus, goes together with --speed and --linger.
    const Net nets[] = {
        {{"--tcp", "127.0.0.1:2217", "--speed", "300", "--linger", "0"}, "127.0.0.1", "2217", false},
        {{"--rfc2217=[::1]:0", "--server-fault", "wrong-speed", "--interleave-commands", "7"}, "::1", "0", true},
        {{"--rfc2217", "localhost:65535"}, "localhost", "65535", true},
    };
    for (const Net& n : nets) {
        sim::ParsedOptions p = parse(n.args);
        ASSERT_EQ(p.error, "") << n.args[0];
        // Must be fatal, because the next lines reach through lineTcp and need it to be set.
        ASSERT_TRUE(p.options.lineTcp);
        EXPECT_EQ(p.options.lineTcp->host, n.host);
        // The port is turned into text to match the table, so port 0 compares as "0".
        EXPECT_EQ(std::to_string(p.options.lineTcp->port), n.port);
        EXPECT_EQ(p.options.rfc2217, n.rfc2217);
    }
    // The loop's result is gone by now, so the second row is parsed again to look at the two
    // options that only it carries.
    sim::ParsedOptions faulty = parse(nets[1].args);
    EXPECT_EQ(faulty.options.serverFault, sim::ServerFault::wrongSpeed);
    EXPECT_EQ(faulty.options.interleaveEvery, 7u);

    // Uses the bus line parsed above, which had --line-errors. The two program bytes must arrive
    // in the machine's configuration, and the flag must turn into the full count of line error
    // bytes.
    sim::MachineConfig m = sim::machineConfigFor(bus.options, {0x02, 0x41});
    EXPECT_EQ(m.program.size(), 2u);
    EXPECT_EQ(m.lineErrorBytes, sim::lineErrorCount);
}

TEST(SimOptions, BusOverTcpTakesHostColonPortAndPortZero) {
    struct Case {
        const char* value;
        const char* host;
        unsigned port;
    };
    // Same address forms as for --tcp and --rfc2217, but stored in busTcp. Port 0 is accepted as a
    // value and kept as 0 by the parser.
    for (const Case& k : {Case{"127.0.0.1:0", "127.0.0.1", 0}, Case{"[::1]:5000", "::1", 5000},
                          Case{"localhost:65535", "localhost", 65535}}) {
        // --once and --box are refused in serial mode, so their acceptance here shows that
        // --bus-tcp satisfies the "needs --bus" rule without --bus.
        sim::ParsedOptions p = parse({"--bus-tcp", k.value, "--once", "--box", "absent"});
        ASSERT_EQ(p.error, "") << k.value;
        ASSERT_TRUE(p.options.busTcp) << k.value;
        EXPECT_EQ(p.options.busTcp->host, k.host);
        EXPECT_EQ(p.options.busTcp->port, k.port);
        // The path stays empty although bus mode is on, so code that wants to know the mode has to
        // ask busMode and not test busPath.
        EXPECT_TRUE(p.options.busPath.empty());
        EXPECT_TRUE(sim::busMode(p.options));
        EXPECT_TRUE(p.options.once);
    }
}

TEST(SimOptions, RefusesBadCommandLinesWithAReason) {
    struct Case {
        std::vector<std::string_view> args;
        // Part of the expected message, not all of it; it has to be specific enough to tell one
        // refusal from another.
        const char* reason;
    };
    // Rows for a single rule supply whatever the other rules ask for. With --bus and --gap-until,
    // for example, --gap-every and --gap-ms are given too, so that only the mode is left to object
    // to. Several rows sit just past a limit: sample size 0 where 1 is the least, and port 65536
    // where 65535 is the most. "::1:80" is refused because, without brackets, the colons of the
    // address cannot be told from the one before the port.
    const Case cases[] = {
        {{"--bogus"}, "unknown option --bogus"},
        {{"extra"}, "unexpected argument 'extra'"},
        {{"--speed"}, "--speed needs a value"},
        {{"--speed", "1234"}, "--speed: '1234' is not one of"},
        {{"--sample-size", "0"}, "not a whole number from 1"},
        {{"--sample-size", "12k"}, "not a whole number"},
        {{"--linger", "-1"}, "not a whole number"},
        {{"--pace", "slow"}, "is not line or fast"},
        {{"--bus", "/tmp/s", "--box", "broken"}, "is not normal, absent, stuck-low or no-release"},
        {{"--silent=1"}, "--silent takes no value"},
        {{"--linger", "5", "--linger", "6"}, "--linger given twice"},
        {{"--once"}, "--once needs --bus"},
        {{"--box", "absent"}, "--box needs --bus"},
        {{"--line-errors"}, "--line-errors needs --bus"},
        {{"--offer-on-read", "5"}, "--offer-on-read needs --bus"},
        {{"--bus", "/tmp/s", "--speed", "300"}, "--speed is for serial mode"},
        {{"--bus", "/tmp/s", "--linger", "1"}, "--linger is for serial mode"},
        {{"--frame", "7O1"}, "--frame needs --device"},
        {{"--program", "a", "--sample-size", "5"}, "exclude each other"},
        {{"--gap-every", "5"}, "--gap-every and --gap-ms go together"},
        {{"--gap-ms", "5"}, "--gap-every and --gap-ms go together"},
        {{"--bus", "/tmp/s", "--gap-reads", "5"}, "--gap-reads needs --gap-every"},
        {{"--gap-until", "/tmp/go"}, "--gap-until needs --gap-every"},
        {{"--bus", "/tmp/s", "--gap-every", "5", "--gap-ms", "5", "--gap-until", "/tmp/go"},
         "--gap-until is for serial mode"},
        {{"--tcp", "127.0.0.1:0", "--gap-every", "5", "--gap-ms", "5", "--gap-until", "/tmp/go"},
         "--gap-until is for serial mode"},
        {{"--gap-every", "5", "--gap-ms", "5", "--gap-reads", "5"}, "--gap-reads needs --bus"},
        {{"--bus="}, "--bus needs a path"},
        {{"--tcp", "127.0.0.1"}, "is not HOST:PORT"},
        {{"--tcp", "127.0.0.1:65536"}, "is not HOST:PORT"},
        {{"--rfc2217", "::1:80"}, "is not HOST:PORT"},
        {{"--rfc2217", "[::1:80"}, "is not HOST:PORT"},
        {{"--rfc2217", ":80"}, "is not HOST:PORT"},
        {{"--tcp", "127.0.0.1:1", "--rfc2217", "127.0.0.1:2"}, "exclude each other"},
        {{"--bus", "/tmp/s", "--tcp", "127.0.0.1:2"}, "exclude each other"},
        {{"--tcp", "127.0.0.1:1", "--device", "/dev/x"}, "--device is for serial mode"},
        {{"--rfc2217", "127.0.0.1:1", "--pty-link-file", "f"}, "--pty-link-file is for serial mode"},
        {{"--tcp", "127.0.0.1:1", "--server-fault", "silent"}, "--server-fault needs --rfc2217"},
        {{"--interleave-commands", "3"}, "--interleave-commands needs --rfc2217"},
        {{"--rfc2217", "127.0.0.1:1", "--server-fault", "lazy"}, "is not refuse-com-port"},
        {{"--bus-tcp", "127.0.0.1"}, "--bus-tcp: '127.0.0.1' is not HOST:PORT (no :PORT"},
        {{"--bus-tcp", "::1:80"}, "brackets"},
        {{"--bus-tcp", "127.0.0.1:65536"}, "0 to 65535"},
        {{"--bus-tcp"}, "--bus-tcp needs a value"},
        {{"--bus", "/tmp/s", "--bus-tcp", "127.0.0.1:0"}, "--bus and --bus-tcp exclude each other"},
        {{"--bus-tcp", "127.0.0.1:0", "--speed", "300"}, "--speed is for serial mode, not with --bus-tcp"},
        {{"--once"}, "--once needs --bus or --bus-tcp"},
    };
    for (const Case& k : cases) {
        sim::ParsedOptions p = parse(k.args);
        // A line that is wrongly accepted fails here as well: its error is empty, and no reason
        // can be found in an empty string. The check is not fatal, so one run reports all failing
        // rows. Printing args[0] requires each row to have at least one argument.
        EXPECT_NE(p.error.find(k.reason), std::string::npos) << "args[0]=" << k.args[0] << " error='" << p.error << "'";
    }
}

TEST(SimOptions, HelpWinsAndTheUsageNamesEveryOption) {
    // --bogus alone is refused as unknown, so this shows that the help flag is still set when a
    // bad option follows it. The error text is left unchecked.
    sim::ParsedOptions p = parse({"--help", "--bogus"});
    EXPECT_TRUE(p.options.help);
    std::string_view usage = sim::usageText();
    // A new option should be added to this list by hand, as nothing here derives it from the
    // parser. The last five entries are not options but the forms of the simulator's address
    // lines, which the usage text must also quote.
    for (const char* name : {"--device",
                             "--frame",
                             "--speed",
                             "--pty-link-file",
                             "--link",
                             "--linger",
                             "--bus",
                             "--bus-tcp",
                             "--once",
                             "--offer-on-read",
                             "--line-errors",
                             "--box",
                             "--program",
                             "--sample-size",
                             "--pace",
                             "--log",
                             "--noise-before-star",
                             "--star-delay",
                             "--silent",
                             "--noise-before-program",
                             "--gap-every",
                             "--gap-ms",
                             "--gap-reads",
                             "--gap-until",
                             "--help",
                             "--tcp",
                             "--rfc2217",
                             "--server-fault",
                             "--interleave-commands",
                             "--reply-delay",
                             "--plain-requests",
                             "kfetch-sim: serial line at PATH",
                             "kfetch-sim: bus at PATH",
                             "kfetch-sim: bus at tcp:HOST:PORT",
                             "kfetch-sim: tcp line at HOST:PORT",
                             "kfetch-sim: rfc2217 server at HOST:PORT"})
        EXPECT_NE(usage.find(name), std::string_view::npos) << name;
}

}  // namespace
