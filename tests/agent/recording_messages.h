#pragma once
#include <string>
#include <vector>

#include "agent_data.h"

// Keeps the message boxes the data module would show, and installs itself on a data
// module for the life of the object.
class RecordingMessages : public IAgentMessages {
public:
    explicit RecordingMessages(TAgentData& dm) : dm_(dm) { dm_.SetMessages(this); }
    ~RecordingMessages() override { dm_.SetMessages(nullptr); }
    void ShowMessage(const std::string& text) override { shown.push_back(text); }
    std::vector<std::string> shown;

private:
    TAgentData& dm_;
};

// Whether a lock of another owner could be had now (flock: another open file conflicts
// even inside this process).
inline bool CatalogLockFree()
{
    COptex other("vandrel_agent");
    bool free = other.TryEnter();
    if (free)
        other.Leave();
    return free;
}
