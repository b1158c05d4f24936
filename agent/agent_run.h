#pragma once
#include <string>

#include "agent_limits.h"

// The process's command line as one text: the arguments joined by blanks, each one that
// is empty or holds a blank in double quotes.
std::string CommandLineText(int argc, char** argv);

// The limits of the entry function: takes the job's guard and a slot, or writes the
// refusal to the agent log. True when this agent may run.
bool AdmitAgent(TAgentLimits& limits, const std::string& param);

// The agent's stop signals (SIGTERM, SIGINT, SIGHUP), taken from the first moment: blocks
// them in the calling thread (threads started later inherit the mask) and returns a
// non-blocking signalfd that reads them, or -1. Also ignores SIGPIPE and SIGXFSZ, so that
// a broken pipe or a file-size limit is a failed write, not a silent death. Call it before
// any thread starts.
int TakeStopSignals();

// Reads every pending signal from a signalfd of TakeStopSignals; true when one came.
bool DrainStopSignals(int signalFd);

// Runs the job of param without a window: starts the job thread, waits for it, then
// waits the close delay. SIGTERM, SIGINT and SIGHUP cancel the job the way the window's
// Cancel does (the run still records its report) and cut the delay short. With a
// signalfd of TakeStopSignals they are read from it; without one (-1) a handler is set
// for the time of the run.
void RunJobWithoutWindow(const std::string& param, int closeDelayMs = 2000, int signalFd = -1);
