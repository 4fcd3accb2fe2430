/*
 * Turns one encoded log message into text for the console. NetLogConsoleLine decodes the bytes,
 * picks out parts by key and joins clock, thread and text into one string; NetLogLogToConsole runs
 * it on a finished message and prints what comes back. A missing part leaves its default value, so
 * a message with few parts still gives a line. Binary content passes through NetLogHexDump, which
 * makes the result span several rows.
 */
#include "Libraries/Logging/NetLogConsole.h"

#include "Libraries/Logging/LKLogPlatform.h"
#include "Libraries/Logging/NetLogMessage.h"
#include "Libraries/Logging/NetLogWireDecoder.h"

#include <cstdio>
#include <ctime>

namespace {

std::string trimmed(const std::string& text)
{
    static const char* const blanks = "\t\n\r ";
    size_t start = text.find_first_not_of(blanks);
    if (start == std::string::npos)
        return {};
    size_t end = text.find_last_not_of(blanks);
    return text.substr(start, end - start + 1);
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so "é", two bytes long,
// counts as one character when the thread column is padded.
size_t characterCount(const std::string& text)
{
    size_t count = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80)
            ++count;
    return count;
}

} // namespace

std::string NetLogHexDump(const std::string& bytes)
{
    char line[128];
    std::string out;
    if (bytes.size() == 1)
        out = "Raw data, 1 byte:\n";
    else {
        std::snprintf(line, sizeof line, "Raw data, %u bytes:\n", unsigned(bytes.size()));
        out = line;
    }
    for (size_t offset = 0; offset < bytes.size(); offset += 16) {
        std::snprintf(line, sizeof line, " %04x: ", unsigned(offset));
        out += line;
        std::string characters;
        // Runs through 16 columns even on a short last row, so that the quoted characters stay
        // aligned: a row of 3 bytes gets 13 blank hex cells.
        for (size_t i = 0; i < 16; ++i) {
            if (offset + i < bytes.size()) {
                auto b = static_cast<unsigned char>(bytes[offset + i]);
                std::snprintf(line, sizeof line, "%02x ", b);
                out += line;
                characters += (b >= 0x20 && b <= 0x7F) ? char(b) : ' ';
            } else {
                out += "   ";
                characters += ' ';
            }
        }
        out += "'" + characters + "'\n";
    }
    return out;
}

std::optional<std::string> NetLogConsoleLine(const uint8_t* bytes, size_t length)
{
    auto message = NetLogDecodeMessage(bytes, length);
    if (!message)
        return std::nullopt;
    // A message without a type part keeps 0, which equals NetLogMessageTypeLog, and so is shown.
    int64_t type = 0;
    if (auto* part = message->find(NetLogPartKeyMessageType))
        type = int64_t(part->number);
    if (type != NetLogMessageTypeLog && type != 5)
        return std::nullopt;

    time_t seconds = 0;
    if (auto* part = message->find(NetLogPartKeyTimestampS))
        seconds = time_t(part->number);
    // Microseconds win when both units are present; milliseconds are only a fallback and are
    // scaled, 250 becoming 250000.
    long micros = 0;
    if (auto* part = message->find(NetLogPartKeyTimestampUs))
        micros = long(part->number);
    else if (auto* part = message->find(NetLogPartKeyTimestampMs))
        micros = long(part->number) * 1000;

    std::string thread;
    if (auto* part = message->find(NetLogPartKeyThreadID)) {
        char text[64];
        if (part->type == NetLogPartTypeString)
            thread = trimmed(part->bytes);
        else if (part->type == NetLogPartTypeInt32) {
            std::snprintf(text, sizeof text, "thread 0x%08x", unsigned(part->number));
            thread = text;
        } else if (part->type == NetLogPartTypeInt64) {
            std::snprintf(text, sizeof text, "thread 0x%llx", (unsigned long long)part->number);
            thread = text;
        }
    }
    std::string text;
    if (auto* part = message->find(NetLogPartKeyMessage)) {
        if (part->type == NetLogPartTypeString)
            text = trimmed(part->bytes);
        else if (part->type == NetLogPartTypeBinary)
            text = NetLogHexDump(part->bytes);
        else if (part->type == NetLogPartTypeImage) {
            int width = 0, height = 0;
            if (auto* w = message->find(NetLogPartKeyImageWidth))
                width = int(w->number);
            if (auto* h = message->find(NetLogPartKeyImageHeight))
                height = int(h->number);
            char image[64];
            std::snprintf(image, sizeof image, "<image width=%d height=%d>", width, height);
            text = image;
        }
    }

    struct tm parts {};
    gmtime_r(&seconds, &parts);
    char clock[16];
    std::strftime(clock, sizeof clock, "%T", &parts);
    char millis[16];
    std::snprintf(millis, sizeof millis, ".%04d ", int(micros / 1000));
    size_t threadLength = characterCount(thread);
    // Pads on the left: "Main thread" has 11 characters and gets 5 spaces. A name of 16 or more is
    // neither padded nor cut, and the test keeps the unsigned subtraction from wrapping round.
    std::string padding = threadLength < 16 ? std::string(16 - threadLength, ' ') : std::string();
    return std::string(clock) + millis + padding + thread + " | " + text;
}

void NetLogLogToConsole(const NetLogMessage* message)
{
    if (!message) {
        LKConsoleLog("NetLogLogToConsole: data is NULL");
        return;
    }
    // The text goes in as an argument of "%s", so a percent sign inside a logged message is not
    // taken for a format directive.
    if (auto line = NetLogConsoleLine(message->bytes().data(), message->size()))
        LKConsoleLog("%s", line->c_str());
}
