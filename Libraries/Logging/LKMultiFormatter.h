// LKMultiFormatter: a chain of formatters. Each formatter gets a copy of the message whose text is
// the previous formatter's result; a null result ends the chain with null. The list is kept on
// its own serial queue, so a formatter in the chain must not call the chain it belongs to.
#pragma once

#include "Libraries/Logging/LKLogger.h"
#include "Platform/Dispatch/DispatchQueue.h"

#include <vector>

class LKMultiFormatter final : public Object, public LKLogFormatter {
    struct Private { };

public:
    static std::shared_ptr<LKMultiFormatter> make() { return std::make_shared<LKMultiFormatter>(Private {}); }
    explicit LKMultiFormatter(Private);

    LKLogText formatLogMessage(const LKLogMessage& message) override;
    std::shared_ptr<LKLogMessage> logMessageForLine(LKLogText line, const LKLogMessage& originalMessage) const;

    std::vector<std::shared_ptr<LKLogFormatter>> formatters() const;
    // These return at once; the change is queued.
    void addFormatter(std::shared_ptr<LKLogFormatter> formatter);
    void removeFormatter(const std::shared_ptr<LKLogFormatter>& formatter);
    void removeAllFormatters();
    bool isFormattingWithFormatter(const std::shared_ptr<LKLogFormatter>& formatter) const;

private:
    std::shared_ptr<DispatchQueue> _queue;
    std::vector<std::shared_ptr<LKLogFormatter>> _formatters;
};
