#pragma once
#include <string>

// Where the agent's message boxes go. A hidden agent (started by a scheduler, nobody to
// click) must never wait on a box, least of all while it holds the catalogue lock that
// every other agent queues behind: the default writes the text to the agent log. The
// agent window installs one that shows boxes when it is shown; tests install a
// recording one.
class IAgentMessages {
public:
    virtual ~IAgentMessages() = default;
    // Called from whichever thread hit the problem, possibly with the catalogue lock held.
    virtual void ShowMessage(const std::string& text) = 0;
};

// The default: one agent-log line.
class TLogMessages : public IAgentMessages {
public:
    void ShowMessage(const std::string& text) override;
};
