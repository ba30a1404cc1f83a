/*
 * Parses the floor file into lines and their machines, and derives from them what a run needs:
 * port, options, environment and branch name. parseFloor cuts the text into lines, splitWords cuts
 * those into words, and Reader checks them and builds the floor. A machine belongs to the last
 * line entry before it, so entries must reach Reader in file order, with finish called last.
 * Errors are collected with their line numbers instead of ending the parse, so a result that has
 * errors may hold half-checked lines.
 */
#include "floor/floor_file.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "floor/archive_files.h"
#include "platform/screen/cp437.h"
#include "floor/text_fields.h"

namespace kfloor {

namespace {

// Compared as text, so a speed must be written just so: "09600" is refused.
constexpr std::array<std::string_view, 6> speeds = {"300", "600", "1200", "2400", "4800", "9600"};
// Counted in characters, not in UTF-8 bytes.
constexpr std::size_t maxMachineName = 64;

// Whether a word was quoted matters later: "machine" or "-" in quotes is not taken for the bare
// keyword or position.
struct Word {
    std::string text;
    bool quoted = false;
};

// When error is set, words holds just those before the fault, and parseFloor does not use them.
struct Words {
    std::vector<Word> words;
    std::string error;
};

// The words of one text line, its comment dropped.
Words splitWords(std::string_view line) {
    // For example, machine M1 "Hall \"B\"" # old gives three words, the last being Hall "B" with
    // its quoted flag set.
    Words out;
    std::size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        if (c == ' ' || c == '\t') {
            ++i;
            continue;
        }
        // Outside quotes a '#' begins the comment even when it touches a word: COM1#left gives the
        // word COM1.
        if (c == '#')
            break;
        Word w;
        // A quoted word may be empty and still counts as a word, which lets later checks report an
        // empty name or device.
        if (c == '"') {
            w.quoted = true;
            ++i;
            bool closed = false;
            while (i < line.size()) {
                const char q = line[i++];
                if (q == '"') {
                    closed = true;
                    break;
                }
                if (q == '\\') {
                    // The length is tested first, as the backslash may be the last character of
                    // the line.
                    if (i >= line.size() || (line[i] != '"' && line[i] != '\\')) {
                        out.error = "in a quoted name only \\\" and \\\\ may follow a backslash";
                        return out;
                    }
                    w.text += line[i++];
                    continue;
                }
                w.text += q;
            }
            if (!closed) {
                out.error = "the quoted name has no closing quote";
                return out;
            }
            // Refuses "Loom"7 instead of reading it as two words.
            if (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '#') {
                out.error = "a blank must follow the closing quote";
                return out;
            }
        } else {
            // A backslash or quote inside a bare word is an ordinary character, so a Windows path
            // needs no escapes.
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '#')
                w.text += line[i++];
        }
        out.words.push_back(std::move(w));
    }
    return out;
}

// Decodes UTF-8; false on a malformed sequence.
bool decodeUtf8(std::string_view text, std::vector<char32_t>& out) {
    // Each turn reads one whole character: its first byte tells how many bytes follow (more) and
    // gives the high bits of code. On failure out keeps the characters decoded so far.
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        int more = 0;
        char32_t code = 0;
        if (b < 0x80) {
            code = b;
        } else if ((b & 0xE0) == 0xC0) {
            more = 1;
            code = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            more = 2;
            code = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            more = 3;
            code = b & 0x07;
        } else {
            return false;
        }
        // The sequence is cut off by the end of the text: a lone 0xC3 at index 0 of one byte needs
        // index 1, and 0 + 1 >= 1.
        if (i + static_cast<std::size_t>(more) >= text.size() && more > 0)
            return false;
        for (int k = 1; k <= more; ++k) {
            const auto c = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            if ((c & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (c & 0x3F);
        }
        // The least code that needs each length. The bytes C0 AF decode to 0x2F, which is below
        // 0x80 for two bytes, so this overlong form is refused, as are surrogates and codes past
        // 0x10FFFF.
        constexpr std::array<char32_t, 4> least = {0, 0x80, 0x800, 0x10000};
        if (code < least[static_cast<std::size_t>(more)] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        out.push_back(code);
        i += static_cast<std::size_t>(more) + 1;
    }
    return true;
}

// Why the name cannot be a machine's, or empty.
std::string checkMachineName(const std::string& name) {
    // The decoding comes first because the length and character checks work on whole characters:
    // an accented letter counts once though it takes two bytes.
    std::vector<char32_t> codes;
    if (!decodeUtf8(name, codes))
        return "the machine's name is not UTF-8 text";
    if (codes.empty())
        return "the machine's name is empty";
    if (codes.size() > maxMachineName)
        return "the machine's name is longer than " + std::to_string(maxMachineName) + " characters";
    for (char32_t c : codes)
        if (c < 0x20 || c == 0x7F || !platform::cp437FromUnicode(c)) {
            std::string shown(1, '?');
            if (c >= 0x20 && c != 0x7F) {
                // encodeUtf8 returns the length written, so buf needs no closing zero.
                char buf[platform::utf8MaxBytes];
                shown.assign(buf, platform::encodeUtf8(c, buf));
            }
            return c < 0x20 || c == 0x7F ? "the machine's name holds a control character"
                                         : "the machine's name holds '" + shown + "', which code page 437 has not";
        }
    return "";
}

// Why the value cannot be a KFETCH_COMn setting, or empty.
std::string checkDevice(std::string_view value) {
    for (std::string_view scheme : {std::string_view("rfc2217://"), std::string_view("socket://")}) {
        if (value.substr(0, scheme.size()) != scheme)
            continue;
        const std::string_view rest = value.substr(scheme.size());
        const std::string form = "give " + std::string(scheme) + "HOST:PORT";
        std::size_t colon;
        // The brackets keep the address's own colons apart from the one before the port. A ']' at
        // index 1 means an empty address.
        if (!rest.empty() && rest[0] == '[') {
            const std::size_t close = rest.find(']');
            if (close == std::string_view::npos || close == 1)
                return "bad device '" + std::string(value) + "': an IPv6 address needs its closing ']'";
            colon = close + 1;
            if (colon >= rest.size() || rest[colon] != ':')
                return "bad device '" + std::string(value) + "': " + form;
        } else {
            // A second colon is refused here, since in an unbracketed IPv6 address the port could
            // not be told from the last group.
            colon = rest.rfind(':');
            if (colon == std::string_view::npos || colon == 0 ||
                rest.substr(0, colon).find(':') != std::string_view::npos)
                return "bad device '" + std::string(value) + "': " + form;
        }
        unsigned port = 0;
        if (!decimal(rest.substr(colon + 1), 65535, port) || port == 0)
            return "bad device '" + std::string(value) + "': the TCP port must be 1 to 65535";
        return "";
    }
    // Catches other schemes, and the two known ones in capitals, which would otherwise pass as
    // paths.
    if (value.find("://") != std::string_view::npos)
        return "bad device '" + std::string(value) + "': a server is rfc2217://HOST:PORT or socket://HOST:PORT";
    return "";
}

// Builds the floor from the entries and collects the errors. machineGiven has one element per
// element of parsed.floor.lines, so the two must grow together; lineFailed speaks of the last line
// alone. finish moves the result out, so a Reader serves for one file.
class Reader {
public:
    explicit Reader(std::string path) { parsed.floor.path = std::move(path); }

    // lineOf reads the number back out of this form to sort the errors, so the two must change
    // together.
    void error(int line, const std::string& what) {
        parsed.errors.push_back(parsed.floor.path + ":" + std::to_string(line) + ": " + what);
    }

    // Adds a line to the floor even when it has errors, so that the machine entries below it do
    // not end up under the line before. A com left at 0 marks a line whose port could not be read.
    void lineEntry(int n, const std::vector<Word>& w) {
        FloorLine line;
        line.lineNumber = n;
        const std::string port = w.size() > 1 ? upper(w[1].text) : std::string();
        unsigned com = 0;
        // The digits run from index 3 to the end, less one closing colon: for "com12:" the
        // upper-case text has 6 characters, and 6 - 4 = 2 takes "12". The size test comes first,
        // so that back() and substr(3) have something to work on.
        if (port.size() < 4 || port.compare(0, 3, "COM") != 0 ||
            !decimal(std::string_view(port).substr(3, port.back() == ':' ? port.size() - 4 : std::string::npos), 255,
                     com) ||
            com == 0) {
            error(n, w.size() > 1 ? "bad COM port '" + w[1].text + "': give COM1 to COM255"
                                  : "a line needs its COM port: line COM1 ...");
            parsed.floor.lines.push_back(std::move(line));  // its machines still belong to a line
            machineGiven.push_back(false);
            lineFailed = true;
            return;
        }
        line.com = static_cast<int>(com);
        bool bad = false;
        std::map<std::string, bool> seen;
        // Settings come in pairs of key and value after the port, in any order. An unknown key is
        // skipped together with its value.
        for (std::size_t i = 2; i < w.size(); i += 2) {
            const std::string key = w[i].text;
            if (key != "device" && key != "speed" && key != "box" && key != "settle" && key != "ports") {
                error(n, "unknown setting '" + key + "': a line takes device, speed, box, settle and ports");
                bad = true;
                continue;
            }
            if (i + 1 >= w.size()) {
                error(n, "the line's " + key + " needs a value");
                bad = true;
                break;
            }
            // Looking up a new key puts it in the map as false, so the first use passes and the
            // second is reported.
            if (seen[key]) {
                error(n, "the line's " + key + " is given twice");
                bad = true;
            }
            seen[key] = true;
            const std::string& value = w[i + 1].text;
            std::string problem;
            if (key == "device") {
                problem = value.empty() ? "the device is empty" : checkDevice(value);
                line.device = value;
            } else if (key == "speed") {
                // The complaint is set first and cleared when one of the speeds matches.
                problem = "bad speed '" + value + "': give 300, 600, 1200, 2400, 4800 or 9600";
                for (std::string_view s : speeds)
                    if (s == value)
                        problem.clear();
                line.speed = value;
            } else if (key == "ports") {
                // A size of 4 means a bare "bus:" with nothing after it.
                if (value != "host" && value != "direct" && (value.substr(0, 4) != "bus:" || value.size() == 4))
                    problem = "bad ports '" + value + "': give host, direct, bus:PATH or bus:tcp:HOST:PORT";
                line.ports = value;
            } else if (key == "box") {
                if (value != "/1" && value != "/2" && value != "/3")
                    problem = "bad box '" + value + "': give the printer port /1, /2 or /3";
                // Kept even when it is bad: with "/4" the line still counts as having a box, so
                // its machines M1 to M8 bring no further errors about a missing one.
                line.box = value;
            } else {
                unsigned ms = 0;
                if (!decimal(value, 65535, ms))
                    problem = "bad settle '" + value + "': give milliseconds from 0 to 65535";
                else
                    line.settleMs = std::to_string(ms);
            }
            if (!problem.empty()) {
                error(n, problem);
                bad = true;
            }
        }
        // Waits for the end of the loop because settle may stand before box. It is skipped after
        // another error, since the box setting may be the one that failed.
        if (!line.settleMs.empty() && line.box.empty() && !bad)
            error(n, "settle goes with box (the line has no switch box)");
        // The new line is not in the list yet, so it cannot clash with itself. Lines with a failed
        // port have com 0 and match no port here. Devices are compared as they are written.
        for (const FloorLine& other : parsed.floor.lines) {
            if (other.com == line.com)
                error(n, "COM" + std::to_string(line.com) + " is the line of line " + std::to_string(other.lineNumber) +
                             " already");
            else if (!line.device.empty() && other.device == line.device)
                error(n, "the device " + line.device + " is the line of line " + std::to_string(other.lineNumber) +
                             " already");
        }
        lineFailed = false;
        parsed.floor.lines.push_back(std::move(line));
        machineGiven.push_back(false);
    }

    // Checks the entry's own words first, then its place on the line, then its name across the
    // whole floor. An entry that fails is not stored, so it takes up neither a position nor a
    // name.
    void machineEntry(int n, const std::vector<Word>& w) {
        if (parsed.floor.lines.empty()) {
            error(n, "a machine before the first line: give its line first (line COM1 ...)");
            return;
        }
        FloorLine& line = parsed.floor.lines.back();
        // Set before the checks, so that a machine with errors does not also make finish say that
        // its line has none.
        machineGiven.back() = true;
        if (w.size() < 3) {
            error(n, "a machine needs its position and name: machine M1 \"Jacquard 7, hall B\"");
            return;
        }
        FloorMachine m;
        m.lineNumber = n;
        const std::string pos = upper(w[1].text);
        if (pos == "-" && !w[1].quoted) {
            // 0 stands for the line's own machine, with no switch box between; M3 gives '3' - '0'
            // = 3.
            m.position = 0;
        } else if (pos.size() == 2 && pos[0] == 'M' && pos[1] >= '1' && pos[1] <= '8' && !w[1].quoted) {
            m.position = pos[1] - '0';
        } else {
            error(n, "bad position '" + w[1].text + "': give M1 to M8 behind the switch box, or -");
            return;
        }
        m.name = w[2].text;
        std::string problem = checkMachineName(m.name);
        if (!problem.empty()) {
            error(n, problem);
            return;
        }
        // The settings follow the name in pairs. A bare name with blanks, such as Loom 7, leaves
        // its second word here, hence the hint about quotes.
        for (std::size_t i = 3; i < w.size(); i += 2) {
            if (w[i].text != "timeout") {
                error(n, "unknown setting '" + w[i].text + "': a machine takes timeout (seconds)" +
                             (w[2].quoted ? "" : "; a name with blanks is quoted"));
                return;
            }
            unsigned s = 0;
            // The test for a missing value comes first, so w[i + 1] is not read past the end. As 0
            // seconds is refused, a non-zero answerTimeoutS can mean that a timeout was given
            // before.
            if (i + 1 >= w.size() || !decimal(w[i + 1].text, 86400, s) || s == 0 || m.answerTimeoutS != 0) {
                error(n, i + 1 >= w.size()       ? "the machine's timeout needs a value"
                         : m.answerTimeoutS != 0 ? "the machine's timeout is given twice"
                                                 : "bad timeout '" + w[i + 1].text + "': give seconds from 1 to 86400");
                return;
            }
            m.answerTimeoutS = s;
        }
        // The line's settings were not read after its port failed, so comparing the position with
        // its box would bring false errors.
        if (lineFailed)
            return;  // its line was named wrong already
        if (m.position != 0 && line.box.empty()) {
            error(n, "position " + positionName(m.position) + " needs a switch box: give the line box /1, /2 or /3");
            return;
        }
        if (m.position == 0 && !line.box.empty()) {
            error(n, "the line has a switch box: give its machines M1 to M8, not -");
            return;
        }
        // On a line with no box this limits the machines to one, as they would share position 0.
        for (const FloorMachine& other : line.machines)
            if (other.position == m.position) {
                error(n, m.position == 0 ? "a line with no switch box has one machine (-); line " +
                                               std::to_string(line.lineNumber) + " has it at line " +
                                               std::to_string(other.lineNumber)
                                         : "position " + positionName(m.position) + " is taken at line " +
                                               std::to_string(other.lineNumber));
                return;
            }
        // In lower case, so that names differing just in case clash: "Loom 7" and "LOOM 7" have
        // the same key. The map covers the whole floor, not one line.
        const std::string file = lowerAscii(archiveFileName(m.name));
        // emplace leaves an entry that is there already untouched, so the error can point to the
        // first machine that took the file.
        const auto [it, fresh] = names.emplace(file, std::make_pair(m.name, n));
        if (!fresh) {
            error(n, it->second.first == m.name
                         ? "the name \"" + m.name + "\" is taken at line " + std::to_string(it->second.second)
                         : "the name \"" + m.name + "\" gives the same archive file as \"" + it->second.first +
                               "\" at line " + std::to_string(it->second.second) + ": " + archiveFileName(m.name));
            return;
        }
        line.machines.push_back(std::move(m));
    }

    // An entry that cannot be read may be the line's machine.
    void entryUnreadable() {
        // Before the first line entry there is nothing to mark, and back() on an empty vector is
        // undefined.
        if (!machineGiven.empty())
            machineGiven.back() = true;
    }

    // Makes the checks that need the whole file, then hands the result over. lastLine is where the
    // error about a file with no entries is placed.
    ParsedFloor finish(int lastLine) {
        // A line whose machines were all named wrong has had its errors.
        for (std::size_t i = 0; i < parsed.floor.lines.size(); ++i)
            if (parsed.floor.lines[i].com != 0 && !machineGiven[i])
                error(parsed.floor.lines[i].lineNumber, "the line has no machine");
        if (parsed.floor.lines.empty() && parsed.errors.empty())
            error(lastLine, "no line is given (line COM1 ..., then its machines)");
        // The errors added above point back to earlier lines, so they are sorted into file order;
        // the stable sort keeps the order of several errors on one line. It must come before the
        // move below, as lineOf needs the path in parsed.
        std::stable_sort(parsed.errors.begin(), parsed.errors.end(),
                         [this](const std::string& a, const std::string& b) { return lineOf(a) < lineOf(b); });
        return std::move(parsed);
    }

private:
    // Changes ASCII letters alone, whatever the locale; archive file names hold no others.
    static std::string lowerAscii(std::string s) {
        for (char& c : s)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        return s;
    }

    // Skips the path by its length instead of searching for a colon, as a path may hold colons and
    // digits itself. With the path a.floor, "a.floor:12: ..." gives 12.
    int lineOf(const std::string& e) const {
        const std::size_t from = parsed.floor.path.size() + 1;
        int n = 0;
        for (std::size_t i = from; i < e.size() && e[i] >= '0' && e[i] <= '9'; ++i)
            n = n * 10 + (e[i] - '0');
        return n;
    }

    ParsedFloor parsed;
    bool lineFailed = false;
    std::vector<bool> machineGiven;                            // per line: a machine entry stands under it
    std::map<std::string, std::pair<std::string, int>> names;  // archive file (lower case) -> name, line
};

// A path with a root directory but no drive, as \dev\x on Windows, is not absolute to the library
// but is left as given too. Others are joined to folder: "ports/a" in /home/op gives
// /home/op/ports/a.
std::string absolutePath(const std::string& folder, const std::string& path) {
    const std::filesystem::path p(path);
    if (p.is_absolute() || p.has_root_directory())
        return path;
    return (std::filesystem::path(folder) / p).lexically_normal().string();
}

}  // namespace

std::string positionName(int position) { return position == 0 ? "-" : "M" + std::to_string(position); }

// Ports above 4 are passed to kfetch as COM1:, and lineEnvironment then points that name at the
// real device. COM3 gives "COM3:", COM7 gives "COM1:".
std::string kfetchPortFor(const FloorLine& line) {
    return line.com >= 1 && line.com <= 4 ? "COM" + std::to_string(line.com) + ":" : "COM1:";
}

// The first 4 characters drop the colon: "COM2:" gives KFETCH_COM2. This relies on the port having
// one digit, which kfetchPortFor ensures.
DeviceSetting deviceSetting(const FloorLine& line) {
    return {"KFETCH_" + kfetchPortFor(line).substr(0, 4), line.device};
}

// The line's port, speed, box and settle replace those of base even when empty. The timeout
// replaces base's only when the machine has its own, 0 meaning none given. The targets are cleared
// because machineTarget names the machine separately.
Options machineOptions(const Options& base, const FloorLine& line, const FloorMachine& machine) {
    Options o = base;
    o.targets.clear();
    o.port = kfetchPortFor(line);
    o.speed = line.speed;
    o.box = line.box;
    o.settleMs = line.settleMs;
    if (machine.answerTimeoutS != 0)
        o.answerTimeoutS = machine.answerTimeoutS;
    return o;
}

Target machineTarget(const FloorMachine& machine) { return Target{machine.position}; }

// Relative paths are made absolute against the operator's folder, because startChild runs the
// child in a folder of its own choosing, where they would name something else.
std::vector<Setting> lineEnvironment(const FloorLine& line, const std::string& operatorFolder, bool portsArePaths,
                                     const std::string& hostDevice) {
    std::vector<Setting> settings;
    const DeviceSetting d = deviceSetting(line);
    // Three cases: a given device is set, as a path or a server address; a line above COM4 without
    // one gets hostDevice, as kfetch would otherwise take its COM1 for the host's COM1; COM1 to
    // COM4 without one need no setting.
    if (!d.value.empty())
        settings.push_back({d.name, portsArePaths && d.value.find("://") == std::string::npos
                                        ? absolutePath(operatorFolder, d.value)
                                        : d.value});
    else if (line.com > 4)
        settings.push_back({d.name, hostDevice});
    if (!line.ports.empty()) {
        std::string ports = line.ports;
        // What follows "bus:" is a path unless it begins with "tcp:", which is a network address
        // and stays as it is.
        if (ports.compare(0, 4, "bus:") == 0 && ports.compare(0, 8, "bus:tcp:") != 0)
            ports = "bus:" + absolutePath(operatorFolder, ports.substr(4));
        settings.push_back({"KFETCH_PORTS", ports});
    }
    return settings;
}

// Keeps ASCII letters, digits, '-' and '_' of the file's name without its extension. A run of
// other characters becomes one '-', dropped at the start and the end: "Hall B (east).floor" gives
// Hall-B-east. A name with nothing left gives "floor".
std::string archiveBranch(const std::string& floorFile) {
    std::string branch;
    for (char c : std::filesystem::path(floorFile).stem().string())
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_')
            branch += c;
        else if (!branch.empty() && branch.back() != '-')
            branch += '-';
    while (!branch.empty() && branch.back() == '-')
        branch.pop_back();
    return branch.empty() ? "floor" : branch;
}

ParsedFloor parseFloor(std::string_view text, const std::string& path) {
    Reader reader(path);
    // A UTF-8 byte order mark would otherwise become part of the first word, and the first entry
    // would be unknown.
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    int n = 0;
    // Runs at least once, so that an empty file still gives finish the line number 1. A continue
    // below goes on to the test at the bottom, so a fault on the last line ends the loop too.
    do {
        ++n;
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        const Words words = splitWords(line);
        if (!words.error.empty()) {
            reader.error(n, words.error);
            reader.entryUnreadable();
            continue;
        }
        if (words.words.empty())
            continue;
        const Word& first = words.words[0];
        if (first.text == "line" && !first.quoted)
            reader.lineEntry(n, words.words);
        else if (first.text == "machine" && !first.quoted)
            reader.machineEntry(n, words.words);
        else
            reader.error(n, "unknown entry '" + first.text + "': give line or machine");
    } while (!text.empty());
    return reader.finish(n);
}

// A file that cannot be read comes back as a floor with one error and no lines, so callers have
// one kind of failure to check. That error has no line number.
ParsedFloor readFloorFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        ParsedFloor p;
        p.floor.path = path;
        p.errors.push_back(path + ": cannot be read");
        return p;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Checked after the whole read, as a file cut short by a read error could otherwise parse as a
    // smaller floor.
    if (in.bad()) {
        ParsedFloor p;
        p.floor.path = path;
        p.errors.push_back(path + ": cannot be read");
        return p;
    }
    return parseFloor(text, path);
}

// Writes the checked floor in the floor file's own syntax, with the counts, port notes and archive
// file names behind '#', where splitWords drops them.
std::string floorText(const Floor& floor) {
    // Puts back the escapes that splitWords takes out: Loom "A" is written as "Loom \"A\"".
    auto quoted = [](const std::string& name) {
        std::string q = "\"";
        for (char c : name) {
            if (c == '"' || c == '\\')
                q += '\\';
            q += c;
        }
        return q + "\"";
    };
    std::size_t machines = 0;
    for (const FloorLine& line : floor.lines)
        machines += line.machines.size();
    std::ostringstream out;
    out << "# " << floor.path << ": " << floor.lines.size() << (floor.lines.size() == 1 ? " line, " : " lines, ")
        << machines << (machines == 1 ? " machine\n" : " machines\n");
    for (const FloorLine& line : floor.lines) {
        out << "line COM" << line.com;
        if (!line.device.empty())
            out << " device " << line.device;
        out << " speed " << line.speed;
        if (!line.box.empty())
            out << " box " << line.box;
        if (!line.settleMs.empty())
            out << " settle " << line.settleMs;
        if (!line.ports.empty())
            out << " ports " << line.ports;
        // Says which port is really used where the line's number alone does not: the host's own
        // when no device is given, or COM1 inside kfetch for a number above 4.
        if (line.device.empty())
            out << "  # the host's own COM" << line.com;
        else if (line.com > 4)
            out << "  # kfetch's COM1";
        out << "\n";
        for (const FloorMachine& m : line.machines) {
            out << "machine " << positionName(m.position) << " " << quoted(m.name);
            if (m.answerTimeoutS != 0)
                out << " timeout " << m.answerTimeoutS;
            out << "  # " << archiveFileName(m.name) << "\n";
        }
    }
    return out.str();
}

}  // namespace kfloor
