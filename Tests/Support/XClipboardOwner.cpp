/*
 * Claims the CLIPBOARD selection on an X connection of its own and answers paste requests from a
 * background thread. start() does everything that can fail, then the constructor launches serve(),
 * which alone uses the connection until the destructor has joined the thread. serve() sleeps on
 * the X socket and a wake pipe together; it answers each request with a property on the reader's
 * window and a notification, and feeds large contents onward as the reader deletes each piece. The
 * counters and the owner flag are atomic because other threads read them meanwhile.
 */
#include "Tests/Support/XClipboardOwner.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// One reader taking a large content in pieces.
struct Incremental {
    // Window and property together identify a transfer, since a PropertyNotify event names both;
    // one window may have several running.
    Window requestor { 0 };
    Atom property { None };
    Atom type { None };
    // Points into the owner's _contents, which must not change while serve() runs.
    const std::string* bytes { nullptr };
    size_t offset { 0 };
};

// A lost server ends the serving, not the test process (Xlib's default).
int reportLoss(Display*)
{
    // Returning leads Xlib on to the display's exit handler; without connectionLost set there, the
    // default one would end the process.
    return 0;
}
void connectionLost(Display*, void* lost)
{
    *static_cast<bool*>(lost) = true;
}

} // namespace

XClipboardOwner::Contents XClipboardOwner::text(const std::string& utf8)
{
    return { { "UTF8_STRING", utf8 }, { "text/plain;charset=utf-8", utf8 }, { "STRING", utf8 },
        { "TEXT", utf8 } };
}

Result<std::unique_ptr<XClipboardOwner>> XClipboardOwner::start(
    const std::string& displayName, Contents contents, Transfer large)
{
    // Must come before the other Xlib calls: the connection is opened on this thread and used on
    // another.
    XInitThreads();
    Display* display = XOpenDisplay(displayName.c_str());
    if (!display)
        return Error::make("XClipboardOwner", 1, "cannot open the X display " + displayName);
    // Never mapped: it exists only to be the selection's owner.
    Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    XSetSelectionOwner(display, clipboard, window, CurrentTime);
    XSync(display, False);
    // XSetSelectionOwner reports no failure, so asking the server who owns the selection is the
    // only check.
    if (XGetSelectionOwner(display, clipboard) != window) {
        XCloseDisplay(display);
        return Error::make("XClipboardOwner", 2, "the X server did not give us the clipboard");
    }
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) != 0) {
        XCloseDisplay(display);
        return Error::make("XClipboardOwner", 3, std::string("pipe: ") + std::strerror(errno));
    }
    return std::unique_ptr<XClipboardOwner>(
        new XClipboardOwner(display, window, std::move(contents), large, wake));
}

XClipboardOwner::XClipboardOwner(
    Display* display, unsigned long window, Contents contents, Transfer large, int wake[2])
    : _display(display)
    , _window(window)
    , _contents(std::move(contents))
    , _large(large)
    , _wake { wake[0], wake[1] }
{
    // Started in the body, when every member serve() reads has its value.
    _thread = std::thread([this] { serve(); });
}

XClipboardOwner::~XClipboardOwner()
{
    // The byte is never read, so the pipe stays readable and a stop sent while serve() is busy
    // with events is still seen at its next poll.
    char stop = 1;
    while (::write(_wake[1], &stop, 1) < 0 && errno == EINTR) { }
    // The connection and the pipe may be closed only after serve() has let go of them.
    _thread.join();
    XCloseDisplay(_display);
    ::close(_wake[0]);
    ::close(_wake[1]);
}

void XClipboardOwner::serve()
{
    Display* display = _display;
    bool lost = false;
    XSetIOErrorHandler(reportLoss);
    XSetIOErrorExitHandler(display, connectionLost, &lost);
    Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    Atom targets = XInternAtom(display, "TARGETS", False);
    Atom incr = XInternAtom(display, "INCR", False);
    std::map<Atom, const std::string*> offered;
    for (auto& [name, bytes] : _contents)
        offered[XInternAtom(display, name.c_str(), False)] = &bytes;
    std::vector<Incremental> transfers;

    auto writePieces = [&](Window requestor, Atom property, Atom type, const std::string& bytes) {
        // Each request stays well under the server's largest.
        size_t at = 0;
        // Runs at least once, so an empty content still creates the property. 600,000 bytes go as
        // 262,144 replacing, then 262,144 and 75,712 appended.
        do {
            size_t length = std::min(kPiece, bytes.size() - at);
            XChangeProperty(display, requestor, property, type, 8, at == 0 ? PropModeReplace : PropModeAppend,
                reinterpret_cast<const unsigned char*>(bytes.data() + at), int(length));
            at += length;
        } while (at < bytes.size());
    };

    while (!lost) {
        // Replies still in Xlib's output buffer would otherwise wait there while the thread sleeps
        // in poll.
        XFlush(display);
        pollfd entries[2] = { { ConnectionNumber(display), POLLIN, 0 }, { _wake[0], POLLIN, 0 } };
        // Events Xlib has already read no longer make the socket readable, so its queue is checked
        // before sleeping.
        if (!XPending(display)) {
            int ready = ::poll(entries, 2, -1);
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready < 0 || (entries[1].revents & POLLIN))
                return;
            if (entries[0].revents & (POLLHUP | POLLERR | POLLNVAL))
                return;
        }
        while (!lost && XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == SelectionClear && event.xselectionclear.selection == clipboard) {
                // New requests are refused from here on, but incremental transfers already begun
                // run to their end.
                _owner = false;
            } else if (event.type == SelectionRequest) {
                const XSelectionRequestEvent& request = event.xselectionrequest;
                XSelectionEvent reply {};
                reply.type = SelectionNotify;
                reply.display = display;
                reply.requestor = request.requestor;
                reply.selection = request.selection;
                reply.target = request.target;
                reply.time = request.time;
                // Readers of the old protocol name no property: the target is the property then.
                Atom property = request.property == None ? request.target : request.property;
                // The reply is a refusal until a property has really been written.
                reply.property = None;
                if (request.selection == clipboard && _owner) {
                    if (request.target == targets) {
                        std::vector<Atom> list { targets };
                        for (auto& entry : offered)
                            list.push_back(entry.first);
                        XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(list.data()), int(list.size()));
                        reply.property = property;
                    } else if (auto found = offered.find(request.target); found != offered.end()) {
                        const std::string& bytes = *found->second;
                        if (bytes.size() > kPiece && _large == Transfer::Incremental) {
                            // Selected before the announcement is written, or the reader's
                            // deletion of it could go unnoticed and the transfer never start.
                            XSelectInput(display, request.requestor, PropertyChangeMask);
                            // Xlib takes format 32 data as longs, whatever their size in memory.
                            long size = long(bytes.size());
                            XChangeProperty(display, request.requestor, property, incr, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(&size), 1);
                            transfers.push_back({ request.requestor, property, request.target, &bytes, 0 });
                        } else {
                            writePieces(request.requestor, property, request.target, bytes);
                            ++_completed;
                        }
                        reply.property = property;
                        ++_served;
                    }
                }
                // Sent after the property is written, as the reader looks there on this event;
                // refusals are sent too, so no reader waits in vain.
                XSendEvent(display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
            } else if (event.type == PropertyNotify && event.xproperty.state == PropertyDelete) {
                // The reader took the last piece: the next one, and an empty one at the end.
                for (auto it = transfers.begin(); it != transfers.end(); ++it) {
                    if (it->requestor != event.xproperty.window || it->property != event.xproperty.atom)
                        continue;
                    // The first deletion is that of the INCR announcement. 300,000 bytes then go
                    // as 262,144, 37,856 and finally 0, which tells the reader it has everything.
                    size_t length = std::min(kPiece, it->bytes->size() - it->offset);
                    XChangeProperty(display, it->requestor, it->property, it->type, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(it->bytes->data() + it->offset), int(length));
                    it->offset += length;
                    if (length == 0) {
                        ++_completed;
                        transfers.erase(it);
                    }
                    // Needed after the erase as well, which leaves the iterator invalid.
                    break;
                }
            }
        }
    }
}
