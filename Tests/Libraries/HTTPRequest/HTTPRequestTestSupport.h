// Fixtures for the request engine's tests: a delegate that records what it hears (and on which
// thread), waiting by pumping the main run loop, and replies for the scripted server.
#pragma once

#include "Libraries/HTTPRequest/HRHTTPRequest.h"
#include "Platform/RunLoop/NSRunLoop.h"
#include "Platform/RunLoop/NSThread.h"
#include "Tests/Support/HangGuard.h"
#include "Tests/Support/ScriptedServer.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

// Turns delegate callbacks into a log a test can inspect. Most callbacks go through note(), which
// appends a short string under the mutex; body data is gathered separately in received. ended(),
// count() and snapshot() take the same mutex, so they can be polled while callbacks arrive on
// another thread.
class RecordingDelegate : public HRHTTPRequestDelegate {
public:
    // Both flags default to off, so a test must opt in to these selectors; the overrides below
    // exist either way.
    explicit RecordingDelegate(bool answersRedirects = false, bool answersData = false)
    {
        if (answersRedirects)
            answerSelector("request:willRedirectToURL:");
        if (answersData)
            answerSelector("request:didReceiveData:");
    }
    void answerAuthentication() { answerSelector("authenticationNeededForRequest:"); }

    void requestStarted(const std::shared_ptr<HRHTTPRequest>&) override { note("started"); }
    void requestDidReceiveResponseHeaders(const std::shared_ptr<HRHTTPRequest>&, const HTTPHeaders&) override { note("headers"); }
    void requestWillRedirectToURL(const std::shared_ptr<HRHTTPRequest>& request, const NSURL& url) override
    {
        note("redirect? " + url.absoluteString());
        // Runs after note() has released the mutex, which is not recursive, so the hook may itself
        // call snapshot() or count() without deadlocking.
        if (onRedirectQuestion)
            onRedirectQuestion(request, url);
    }
    void requestFinished(const std::shared_ptr<HRHTTPRequest>&) override { note("finished"); }
    void requestFailed(const std::shared_ptr<HRHTTPRequest>&) override { note("failed"); }
    void requestRedirected(const std::shared_ptr<HRHTTPRequest>&) override { note("redirected"); }
    void requestDidReceiveData(const std::shared_ptr<HRHTTPRequest>&, const Data& data) override
    {
        // Locks directly instead of calling note(), so data adds no event: chunks "ab" and "cd"
        // leave received as "abcd" and the event list unchanged.
        std::lock_guard lock(mutex);
        received += data.toString();
        offMain |= !NSThread::isMainThread();
    }
    void authenticationNeededForRequest(const std::shared_ptr<HRHTTPRequest>& request) override
    {
        note("authentication");
        if (onAuthentication)
            onAuthentication(request);
    }

    void note(const std::string& event)
    {
        std::lock_guard lock(mutex);
        events.push_back(event);
        // Sticky: one callback off the main thread keeps this true, whatever follows.
        offMain |= !NSThread::isMainThread();
    }
    // Returns a copy, so the caller can walk it while further events are appended.
    std::vector<std::string> snapshot()
    {
        std::lock_guard lock(mutex);
        return events;
    }
    // "redirected" does not count as an end; only the two terminal events do.
    bool ended()
    {
        std::lock_guard lock(mutex);
        for (auto& e : events)
            if (e == "finished" || e == "failed")
                return true;
        return false;
    }
    // Matches the whole string, so a redirect question is counted only by "redirect? " plus its
    // full URL.
    int count(const std::string& event)
    {
        std::lock_guard lock(mutex);
        return static_cast<int>(std::count(events.begin(), events.end(), event));
    }

    // Guards events, received and offMain, but not the two hooks, which are read without it and so
    // should be set before the request starts.
    std::mutex mutex;
    std::vector<std::string> events;
    std::string received;
    bool offMain { false };
    std::function<void(const std::shared_ptr<HRHTTPRequest>&, const NSURL&)> onRedirectQuestion;
    std::function<void(const std::shared_ptr<HRHTTPRequest>&)> onAuthentication;
};

// Don't hold the delegate's mutex here if the predicate calls ended() or count(), which lock it
// themselves.
inline bool pumpUntil(const std::function<bool()>& predicate, double seconds = hangGuardSeconds)
{
    return NSRunLoop::main()->runUntil(predicate, seconds);
}

inline std::optional<NSURL> makeURL(const std::string& text) { return NSURL::URLWithString(text); }

// A server that answers every request on a connection with the same reply, keeping it open.
inline ScriptedServer::Script replyingWith(int status, std::string body, std::string headers = "")
{
    // Captures by copy, because the script outlives this call's parameters. The loop ends when no
    // further request can be read or a reply fails.
    return [=](ScriptedConnection& c) {
        while (c.readRequest())
            if (!c.reply(status, body, headers))
                return;
    };
}
