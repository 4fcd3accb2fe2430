// XClipboardOwner: holds the X clipboard (the CLIPBOARD selection) as a desktop program does after
// a copy, and serves it to every window that pastes, on a connection and a thread of its own, until
// it is destroyed or another program takes the clipboard.
//
// Contents of up to `kPiece` bytes go in one property. Larger ones go as the desktop's programs send
// them (Transfer::Incremental: announced as INCR and written a piece at a time as the reader takes
// them), or, for a reader that knows no INCR, whole in the reader's property, written in appended
// pieces (Transfer::Whole).
#pragma once

#include "Platform/Foundation/Error.h"

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>

typedef struct _XDisplay Display;

class XClipboardOwner final {
public:
    enum class Transfer { Incremental, Whole };
    static constexpr size_t kPiece = 256 * 1024;

    // Offered targets and their bytes ("UTF8_STRING", "image/png"...).
    using Contents = std::map<std::string, std::string>;
    // A text under the targets a text is asked for by.
    static Contents text(const std::string& utf8);

    static Result<std::unique_ptr<XClipboardOwner>> start(
        const std::string& displayName, Contents contents, Transfer large = Transfer::Incremental);
    ~XClipboardOwner();
    XClipboardOwner(const XClipboardOwner&) = delete;
    XClipboardOwner& operator=(const XClipboardOwner&) = delete;

    // Requests answered with contents (TARGETS lists not counted), and whole contents delivered.
    int requestsServed() const { return _served.load(); }
    int transfersCompleted() const { return _completed.load(); }
    bool stillOwner() const { return _owner.load(); }

private:
    XClipboardOwner(Display* display, unsigned long window, Contents contents, Transfer large, int wake[2]);
    void serve();

    Display* _display { nullptr };
    unsigned long _window { 0 };
    Contents _contents;
    Transfer _large { Transfer::Incremental };
    int _wake[2] { -1, -1 };
    std::atomic<int> _served { 0 };
    std::atomic<int> _completed { 0 };
    std::atomic<bool> _owner { true };
    std::thread _thread;
};
