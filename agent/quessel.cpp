// The job agent: runs one job of the catalogue, named on the command line by
// "jobid=N" or by its name; a second parameter shows the agent window.
#include <exception>
#include <string>
#include <vector>

#include "agent_log.h"
#include "agent_run.h"
#include "agent_window.h"
#include "data_folder.h"
#include "agent_data.h"

namespace {

int stopSignals = -1;

// Before any other initialiser and before any thread: a stop signal from now on cancels
// the job, and the run is still recorded.
__attribute__((constructor(101))) void TakeStopSignalsFirst()
{
    stopSignals = TakeStopSignals();
}

}  // namespace

int main(int argc, char** argv)
{
    ApplyVandrelUmask();
    // Our own parameters, taken before the window's toolkit removes the ones it knows.
    const std::vector<std::string> args(argv, argv + argc);

    CAgentFileLog log;
    AgentLog = &log;
    AGENT_LOG("Quessel", 22, "CMD: %s", CommandLineText(argc, argv).c_str());
    if (argc < 2) {
        AGENT_LOG("Quessel", 29, "No job is given on the command line: name it as \"jobid=N\" or by its name.");
        AgentLog = nullptr;
        return 0;
    }
    const std::string param = args[1];
    const bool showWindow = args.size() > 2;
    TAgentLimits limits;
    if (!AdmitAgent(limits, param)) {
        AgentLog = nullptr;
        return 0;
    }

    try {
        TAgentData dm;
        if (showWindow && DisplayAvailable()) {
            RunAgentWindow(argc, argv, param, stopSignals);
        } else {
            if (showWindow)
                AGENT_LOG("Quessel", 90, "No display to show the window on: the job runs without it.");
            RunJobWithoutWindow(param, 2000, stopSignals);
        }
    } catch (const std::exception& e) {
        AGENT_LOG("Quessel", 98, "Application error : %s", e.what());
    } catch (...) {
        AGENT_LOG("Quessel", 113, "Unknown application error.");
    }
    limits.Release();
    AgentLog = nullptr;
    return 0;
}
