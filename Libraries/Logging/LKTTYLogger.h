// LKTTYLogger: writes each message as one line to standard error: the formatter's text, or without
// a formatter "date app[pid:thread] text". With colours on, a line is wrapped in the escape codes
// of the colour rule chosen by the message's tag, or by its flag and context. Each line leaves in
// one gathered write (retried after EINTR and short writes), so lines never interleave.
// All rule and colour state lives on the logger queue; changes from outside pass through the
// global logging queue and so keep their place among the messages.
#pragma once

#include "Libraries/Logging/LKAbstractLogger.h"
#include "Libraries/Logging/LKTTYLoggerColorProfile.h"

#include <map>
#include <vector>

class LKTTYLogger final : public LKAbstractLogger {
    struct Private { };

public:
    // The one console logger of the process, writing to standard error.
    static std::shared_ptr<LKTTYLogger> sharedInstance();
    // Null: there is only ever the shared one.
    static std::shared_ptr<LKTTYLogger> make();
    // A console logger writing to `fd` with the given escape dialect (tests and tools).
    static std::shared_ptr<LKTTYLogger> makeWithOutput(int fd, const LKTTYLoggerColorSetup& setup);
    LKTTYLogger(Private, int fd, const LKTTYLoggerColorSetup& setup);

    void logMessage(const std::shared_ptr<LKLogMessage>& message) override;
    std::optional<std::string> loggerName() override { return "app.logging.ttyLogger"; }

    // Blocks on the global logging queue and the logger queue; never call it from either.
    bool colorsEnabled();
    void setColorsEnabled(bool enabled);

    void setForegroundColorForFlag(std::optional<LKColor> foreground, std::optional<LKColor> background, int mask);
    void setForegroundColorForFlagContext(std::optional<LKColor> foreground, std::optional<LKColor> background,
        int mask, int context);
    void setForegroundColorForTag(std::optional<LKColor> foreground, std::optional<LKColor> background, LKLogTag tag);
    // Context 0, not any context: a rule made by setForegroundColorForFlag stays.
    void clearColorsForFlag(int mask);
    void clearColorsForFlagContext(int mask, int context);
    void clearColorsForTag(const LKLogTag& tag);
    void clearColorsForAllFlags();
    void clearColorsForAllTags();
    void clearAllColors();

    const LKTTYLoggerColorSetup& colorSetup() const { return _colorSetup; }
    const std::string& appName() const { return _appName; }

private:
    void loadDefaultColorProfiles();
    std::shared_ptr<LKTTYLoggerColorProfile> colorProfileForMessage(const LKLogMessage& message) const;

    int _fd { 2 };
    LKTTYLoggerColorSetup _colorSetup;
    std::string _appName;
    std::string _processID;
    bool _colorsEnabled { false };
    std::vector<std::shared_ptr<LKTTYLoggerColorProfile>> _colorProfilesArray;
    std::map<LKLogTag, std::shared_ptr<LKTTYLoggerColorProfile>> _colorProfilesDict;
};
