// kfetch-sim: plays the knitting machine's side of the line for kfetch.
#include <cstdio>
#include <string>
#include <vector>

#include "sim/bus_host.h"
#include "sim/host.h"
#include "sim/net_host.h"
#include "sim/program_file.h"
#include "sim/sample_program.h"
#include "sim/serial_host.h"
#include "sim/sim_options.h"

namespace {

// On failure `program` is left as it was and the error is already on stderr. A warning does not
// stop the load.
bool loadProgram(const std::string& path, std::vector<std::uint8_t>& program) {
    sim::ProgramFile file = sim::loadProgramFile(path);
    if (!file.error.empty()) {
        sim::complain(file.error);
        return false;
    }
    if (!file.warning.empty())
        sim::complain(file.warning);
    program = std::move(file.bytes);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    sim::ParsedOptions parsed = sim::parseOptions(args);
    // Checked before the parse error, so a command line that has both prints the usage and exits
    // with 0.
    if (parsed.options.help) {
        std::string_view text = sim::usageText();
        std::fwrite(text.data(), 1, text.size(), stdout);
        return 0;
    }
    if (!parsed.error.empty()) {
        sim::complain(parsed.error);
        std::fputs("Try 'kfetch-sim --help'.\n", stderr);
        return 2;
    }
    const sim::Options& options = parsed.options;

    std::vector<std::uint8_t> program;
    if (!options.programPath.empty()) {
        if (!loadProgram(options.programPath, program))
            return 1;
    } else {
        program = sim::makeSampleProgram(options.sampleSize);
    }
    // Lives in main until the run returns, because the controllers keep a pointer to it.
    sim::MachineConfig machine = sim::machineConfigFor(options, std::move(program));

    // Comes after the loading, so that until here Ctrl-C still ends the process in the default
    // way; from now on it only takes effect where the code waits or asks stopRequested.
    sim::installStopSignals();
    if (sim::busMode(options))
        return sim::runBus(options, machine);
    if (options.lineTcp)
        return sim::runNetwork(options, machine);
    return sim::runSerial(options, machine);
}
