#pragma once
#include <string>
#include <vector>

#include "dm.h"

// Keeps the message boxes the data module would show, and installs itself on a data
// module for the life of the object.
class RecordingMessages : public IAgentMessages {
public:
    explicit RecordingMessages(Tfdm& dm) : dm_(dm) { dm_.SetMessages(this); }
    ~RecordingMessages() override { dm_.SetMessages(nullptr); }
    void ShowMessage(const std::string& text) override { shown.push_back(text); }
    std::vector<std::string> shown;

private:
    Tfdm& dm_;
};
