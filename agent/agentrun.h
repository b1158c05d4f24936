#pragma once
#include <string>

#include "agentlimits.h"

// The process's command line as one text: the arguments joined by blanks, each one that
// is empty or holds a blank in double quotes.
std::string CommandLineText(int argc, char** argv);

// The limits of the entry function: takes the job's guard and a slot, or writes the
// refusal to the agent log. True when this agent may run.
bool AdmitAgent(TAgentLimits& limits, const std::string& param);

// Runs the job of param without a window: starts the job thread, waits for it, then
// waits the close delay. SIGTERM, SIGINT and SIGHUP cancel the job the way the window's
// Cancel does (the run still records its report) and cut the delay short.
void RunJobWithoutWindow(const std::string& param, int closeDelayMs = 2000);
