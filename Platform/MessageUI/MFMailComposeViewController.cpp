/*
 * Writes a composed mail as an .eml file into an outbox folder, with no network involved. The
 * folder comes from a test override or else the environment, and an empty name means that mail
 * cannot be sent. finishWithResult drives the work: it has messageText build the MIME text, saves
 * it and tells the delegate the outcome, once per composer.
 */
#include "Platform/MessageUI/MFMailComposeViewController.h"

#include "Platform/Foundation/Digest.h"
#include "Platform/Foundation/NSFileManager.h"
#include "Platform/Foundation/NSUUID.h"

#include <cstdlib>
#include <ctime>

namespace {

// Unset and empty differ: an override holding an empty string hides the environment variable and
// so turns mail off.
std::optional<std::string> s_testOutbox;
// Weak, so that remembering the latest composer does not keep it alive.
std::weak_ptr<MFMailComposeViewController> s_presented;

bool hasLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

// Control characters other than tab count as non-ASCII, which sends them through base64 instead of
// into a header as they are.
bool isASCII(const std::string& text)
{
    for (unsigned char c : text)
        if (c >= 0x80 || (c < 0x20 && c != '\t'))
            return false;
    return true;
}

// RFC 2047: non-ASCII text as UTF-8 base64 encoded-words, each under 75 characters, split
// between whole characters.
std::string encodedWords(const std::string& text)
{
    if (isASCII(text))
        return text;
    std::string result;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = at;
        while (end < text.size() && end - at < 45) {
            size_t next = end + 1;
            // Continuation bytes have the form 10xxxxxx; skipping them takes end to the start of
            // the next character, so each encoded word decodes on its own.
            while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80)
                ++next;
            end = next;
        }
        // A line break and a space continue the same header. Readers drop the white space between
        // neighbouring encoded words, so the pieces join without a gap.
        if (!result.empty())
            result += "\r\n ";
        result += "=?UTF-8?B?" + base64EncodedString(Data::fromString(text.substr(at, end - at))) + "?=";
        at = end;
    }
    return result;
}

// Keeps to MIME's limit of 76 characters a line: 100 characters become lines of 76 and 24. Empty
// input gives no line at all.
std::string wrapped(const std::string& base64)
{
    std::string result;
    for (size_t at = 0; at < base64.size(); at += 76)
        result += base64.substr(at, 76) + "\r\n";
    return result;
}

// Without the backslashes a quote in the value would end the parameter early; a"b comes out as
// "a\"b".
std::string quotedParameter(const std::string& value)
{
    std::string result = "\"";
    for (char c : value) {
        if (c == '"' || c == '\\')
            result += '\\';
        result += c;
    }
    return result + "\"";
}

} // namespace

// The composer is remembered from its creation, before it is shown, and a later one takes its
// place.
std::shared_ptr<MFMailComposeViewController> MFMailComposeViewController::make()
{
    auto controller = std::shared_ptr<MFMailComposeViewController>(new MFMailComposeViewController());
    controller->initWithNibName("");
    s_presented = controller;
    return controller;
}

std::string MFMailComposeViewController::outboxFolder()
{
    if (s_testOutbox)
        return *s_testOutbox;
    const char* folder = std::getenv("TARVO_MAIL_OUTBOX");
    return folder ? folder : "";
}

// Checks only that a folder is named; finishWithResult creates it when a message is written.
bool MFMailComposeViewController::canSendMail() { return !outboxFolder().empty(); }

void MFMailComposeViewController::setOutboxFolderForTesting(std::optional<std::string> folder) { s_testOutbox = std::move(folder); }

// Gives null once the composer has finished, even if something still holds it.
std::shared_ptr<MFMailComposeViewController> MFMailComposeViewController::presentedComposer()
{
    auto composer = s_presented.lock();
    return composer && !composer->_finished ? composer : nullptr;
}

void MFMailComposeViewController::viewDidAppear(bool) { }

// Nothing is checked here; a line break in the type or name shows up as an error when messageText
// runs.
void MFMailComposeViewController::addAttachmentData(const Data& data, std::string mimeType, std::string fileName)
{
    _attachments.push_back({ data, std::move(mimeType), std::move(fileName) });
}

// The date, message id and boundary are made afresh on each call, so two calls give different
// texts for the same mail.
Result<std::string> MFMailComposeViewController::messageText() const
{
    auto refused = [](const std::string& what) {
        return Error("MFMailComposeErrorDomain", 1, Value::makeDictionary({ { "NSLocalizedDescription", what + " carries a line break" } }));
    };
    // A line break inside a header value would start a new header, so these values are checked
    // before assembly. The body needs no such check, since it goes out as base64.
    if (hasLineBreak(_subject))
        return refused("The subject");
    for (auto& recipient : _toRecipients)
        if (hasLineBreak(recipient))
            return refused("A recipient");
    for (auto& attachment : _attachments)
        if (hasLineBreak(attachment.mimeType) || hasLineBreak(attachment.fileName))
            return refused("An attachment's type or name");

    // Base64 has no underscore, so no line of an encoded part can be mistaken for this boundary.
    std::string boundary = "=_" + NSUUID().UUIDString();
    char date[64];
    std::time_t now = std::time(nullptr);
    std::tm utc {};
    gmtime_r(&now, &utc);
    std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S +0000", &utc);

    std::string text;
    text += "Date: " + std::string(date) + "\r\n";
    text += "Message-ID: <" + NSUUID().UUIDString() + "@localhost>\r\n";
    if (!_toRecipients.empty()) {
        text += "To: ";
        for (size_t i = 0; i < _toRecipients.size(); ++i)
            text += (i ? ", " : "") + _toRecipients[i];
        text += "\r\n";
    }
    text += "Subject: " + encodedWords(_subject) + "\r\n";
    text += "MIME-Version: 1.0\r\n";
    text += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
    text += "--" + boundary + "\r\n";
    text += "Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    text += wrapped(base64EncodedString(Data::fromString(_messageBody)));
    for (auto& attachment : _attachments) {
        text += "--" + boundary + "\r\n";
        // Encoding comes before quoting, so the escapes apply to the text that finally stands
        // between the quotes.
        text += "Content-Type: " + attachment.mimeType + "; name=" + quotedParameter(encodedWords(attachment.fileName)) + "\r\n";
        text += "Content-Transfer-Encoding: base64\r\n";
        text += "Content-Disposition: attachment; filename=" + quotedParameter(encodedWords(attachment.fileName)) + "\r\n\r\n";
        text += wrapped(base64EncodedString(attachment.data));
    }
    // The two trailing hyphens mark the end of the last part.
    text += "--" + boundary + "--\r\n";
    return text;
}

// Returns the file's path only when a message was written. Results other than Sent go to the
// delegate unchanged and touch no file.
std::optional<std::string> MFMailComposeViewController::finishWithResult(MFMailComposeResult result)
{
    if (_finished)
        return std::nullopt;
    // Set before the delegate is called, so a delegate that finishes the composer again gets
    // nullopt and no second callback.
    _finished = true;
    std::optional<Error> error;
    std::optional<std::string> written;
    if (result == MFMailComposeResultSent) {
        auto message = messageText();
        auto folder = outboxFolder();
        if (!message.ok()) {
            error = message.error();
        } else if (folder.empty()) {
            error = Error("MFMailComposeErrorDomain", 2, Value::makeDictionary({ { "NSLocalizedDescription", "No outbox is set" } }));
        } else if (auto made = NSFileManager::defaultManager()->createDirectoryAtPath(folder, true); !made.ok()) {
            error = made.error();
        } else {
            // A fresh UUID as the name keeps messages from overwriting one another.
            auto path = folder + "/" + NSUUID().UUIDString() + ".eml";
            if (auto saved = writeToFile(Data::fromString(message.value()), path); !saved.ok())
                error = saved.error();
            else
                written = path;
        }
        // The delegate must not be told Sent along with an error.
        if (error)
            result = MFMailComposeResultFailed;
    }
    // Holds the composer through the callback, in which the delegate may release the last other
    // reference.
    auto self = std::static_pointer_cast<MFMailComposeViewController>(shared_from_this());
    if (auto delegate = _mailComposeDelegate.lock())
        delegate->mailComposeControllerDidFinishWithResultError(this, result, error);
    return written;
}
