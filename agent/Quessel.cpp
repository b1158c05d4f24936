// The job agent: runs one job of the catalogue, named on the command line by
// "jobid=N" or by its name; a second parameter shows the agent window.
#include <csignal>
#include <exception>

#include "agentlog.h"
#include "agentrun.h"
#include "agentwindow.h"
#include "datafolder.h"
#include "dm.h"

int main(int argc, char** argv)
{
    ApplyVandrelUmask();
    std::signal(SIGPIPE, SIG_IGN);  // a child that dies on its pipe must not take the agent along

    CAgentFileLog log;
    AgentLog = &log;
    AGENT_LOG("Quessel", 22, "CMD: %s", CommandLineText(argc, argv).c_str());
    if (argc < 2) {
        AGENT_LOG("Quessel", 29, "Invalid command parameters , count=%d", argc < 1 ? 0 : argc - 1);
        AgentLog = nullptr;
        return 0;
    }
    const std::string param = argv[1];
    TAgentLimits limits;
    if (!AdmitAgent(limits, param)) {
        AgentLog = nullptr;
        return 0;
    }

    try {
        Tfdm dm;
        if (argc > 2 && DisplayAvailable()) {
            RunAgentWindow(argc, argv, param);
        } else {
            if (argc > 2)
                AGENT_LOG("Quessel", 90, "No display to show the window on: the job runs without it.");
            RunJobWithoutWindow(param);
        }
    } catch (const std::exception& e) {
        AGENT_LOG("Quessel", 98, "Application error : %s", e.what());
    } catch (...) {
        AGENT_LOG("Quessel", 113, "Unknow application error.");
    }
    limits.Release();
    AgentLog = nullptr;
    return 0;
}
