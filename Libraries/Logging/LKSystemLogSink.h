// LKSystemLogSink: where the system-log logger sends its records. The process's sink is syslog(3);
// tests put a recording sink in its place.
#pragma once

#include <string>

class LKSystemLogSink {
public:
    virtual ~LKSystemLogSink() = default;
    // One record: the facility named when the connection opened, a priority (0 most urgent) and
    // the text exactly as given.
    virtual void sendRecord(int priority, const std::string& text) = 0;
};

class LKSyslogSink final : public LKSystemLogSink {
public:
    // Opens the connection under the facility text, with no identity of its own and no options.
    explicit LKSyslogSink(std::string facility);
    void sendRecord(int priority, const std::string& text) override;

private:
    std::string _facility;
};
