// kfetch: fetches the knitting program from a flat-knitting machine's
// controller over a serial line and saves it to a file.
#include "driver/interrupted_run.h"
#include "driver/run.h"
#include "errors/error_reporter.h"
#include "platform/process/startup.h"

int main(int argc, char** argv) {
    platform::startPlatform(argc, argv);
    kfetch::installErrorReporter();
    kfetch::installInterruptedRunCleanup();
    kfetch::runProgram();
}
