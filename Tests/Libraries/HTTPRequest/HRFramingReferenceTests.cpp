// Response framing against libcurl on seeded answers: a Python server writes each case's bytes
// (status lines, 1xx answers, repeated and folded headers, Content-Length, chunked with extensions
// and trailers, close-delimited, HEAD, 204/304, answers cut short) and what libcurl reports
// (status, headers, body bytes, or an error) is compared with what the read stream and the
// request engine report. One rule is ours by design: an answer with a repeated Content-Length
// (equal or not) or one beside Transfer-Encoding fails, as RFC 9110 and 9112 allow (libcurl takes
// the last length, or the chunks). TARVO_FRAMING_REFERENCE_CASES
// sets how many cases (a long run), TARVO_FRAMING_REFERENCE_SEED which seeds.
#include "HTTPRequestTestSupport.h"

#include "Platform/Net/CFHTTPReadStream.h"
#include "Tests/Support/PythonReference.h"
#include "Tests/Support/PythonServer.h"

#include <curl/curl.h>

#include <sstream>

namespace {

// A failed report may still hold body bytes that came before the error; same and describe look at
// failed first and ignore the rest.
struct Report {
    bool failed { false };
    long status { 0 };
    std::string body;
    std::map<std::string, std::string> headers; // the checked ones, repeated values joined
};

const char* const checkedHeaders[] = { "X-Check", "X-Multi", "X-Folded" };

std::string describe(const Report& r)
{
    if (r.failed)
        return "an error";
    std::string out = std::to_string(r.status) + ", " + std::to_string(r.body.size()) + " body bytes";
    for (auto& [name, value] : r.headers)
        out += ", " + name + ": '" + value + "'";
    return out;
}

// libcurl takes a return value other than size * count as a write error and aborts the transfer.
size_t appendTo(char* data, size_t size, size_t count, void* out)
{
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

Report curlReport(CURL* easy, const std::string& url, bool head)
{
    // Drops the options of the previous request, including the pointer to its output string, but
    // keeps open connections.
    curl_easy_reset(easy);
    Report r;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, appendTo);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &r.body);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, long(hangGuardSeconds));
    curl_easy_setopt(easy, CURLOPT_NOBODY, head ? 1L : 0L);
    if (curl_easy_perform(easy) != CURLE_OK) {
        r.failed = true;
        return r;
    }
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &r.status);
    for (const char* name : checkedHeaders) {
        curl_header* h = nullptr;
        // CURLH_HEADER leaves out 1xx answers and trailers, and -1 picks the last request. The
        // index walks repeated headers, whose number is in amount: values a and b join to 'a, b',
        // and an empty first value still gets its comma, as ', b'.
        for (size_t i = 0; curl_easy_header(easy, name, i, CURLH_HEADER, -1, &h) == CURLHE_OK; ++i) {
            std::string& value = r.headers[name];
            value += (value.empty() && i == 0 ? "" : ", ") + std::string(h->value);
            if (i + 1 >= h->amount)
                break;
        }
    }
    return r;
}

void keepChecked(Report& r, const HTTPHeaders& headers)
{
    for (const char* name : checkedHeaders)
        if (auto it = headers.find(name); it != headers.end())
            r.headers[name] = it->second;
}

Report streamReport(const std::string& url, bool head)
{
    auto message = CFHTTPMessage::createRequest(head ? "HEAD" : "GET", *NSURL::URLWithString(url));
    auto stream = CFHTTPReadStream::createForHTTPRequest(message);
    Report r;
    bool ended = false;
    // Set before open so that no event is missed. Each event reads at most 4096 bytes, so a longer
    // body needs several events.
    stream->setClient([&](CFHTTPReadStream& s, int event) {
        if (event == NSStreamEventHasBytesAvailable) {
            uint8_t buffer[4096];
            long n = s.read(buffer, sizeof buffer);
            if (n > 0)
                r.body.append(reinterpret_cast<char*>(buffer), size_t(n));
        } else if (event == NSStreamEventEndEncountered) {
            ended = true;
        } else if (event == NSStreamEventErrorOccurred) {
            r.failed = ended = true;
        }
    });
    stream->scheduleInRunLoop(NSRunLoop::main(), NSDefaultRunLoopMode);
    stream->open();
    NSRunLoop::main()->runUntil([&] { return ended; }, hangGuardSeconds);
    if (!ended)
        r.failed = true;
    if (auto response = stream->responseHeader(); response && !r.failed) {
        r.status = response->responseStatusCode();
        keepChecked(r, response->allHeaderFields());
    }
    // The client holds references to r and ended, so it must go before they leave scope.
    stream->setClient(nullptr);
    stream->close();
    return r;
}

Report engineReport(const std::string& url, bool head)
{
    auto request = HRHTTPRequest::requestWithURL(makeURL(url));
    if (head)
        request->setRequestMethod("HEAD");
    // Matches the plain libcurl request: no redirect followed, no compressed body asked for, and a
    // timeout reported instead of retried.
    request->setShouldRedirect(false);
    request->setUseSessionPersistence(false);
    request->setAllowCompressedResponse(false);
    request->setNumberOfTimesToRetryOnTimeout(0);
    request->setTimeOutSeconds(hangGuardSeconds);
    request->startSynchronous();
    Report r;
    if (request->error()) {
        r.failed = true;
        return r;
    }
    r.status = request->responseStatusCode();
    if (auto data = request->responseData())
        r.body = data->toString();
    if (request->responseHeaders())
        keepChecked(r, *request->responseHeaders());
    return r;
}

// A folded line's break may become one space or more (RFC 9112 5.2): runs of spaces and tabs
// count as one.
std::map<std::string, std::string> unfolded(std::map<std::string, std::string> headers)
{
    // Traced: 'a', space, tab, space, 'b' keeps the first space and drops the next two, giving 'a
    // b'. A leading run also shrinks to one space, not to none.
    for (auto& [name, value] : headers) {
        std::string out;
        for (char c : value)
            if (!(c == ' ' || c == '\t') || out.empty() || out.back() != ' ')
                out += c == '\t' ? ' ' : c;
        value = out;
    }
    return headers;
}

bool same(const Report& a, const Report& b)
{
    if (a.failed || b.failed)
        return a.failed == b.failed;
    return a.status == b.status && a.body == b.body && unfolded(a.headers) == unfolded(b.headers);
}

} // namespace

TEST(FramingReference, ReadStreamAndEngineReportWhatLibcurlReports)
{
    int count = referenceCaseCount("TARVO_FRAMING_REFERENCE_CASES", 1000);
    int seed = referenceCaseCount("TARVO_FRAMING_REFERENCE_SEED", 1);
    PythonServer server("Tests/Libraries/HTTPRequest/FramingReferenceServer.py", { std::to_string(seed) });
    ASSERT_NE(server.port(), 0) << "the reference server did not start";
    CURL* easy = curl_easy_init();
    int mismatches = 0, failures = 0;
    for (int number = 0; number < count; ++number) {
        std::string params;
        // After a HEAD case the handle still has CURLOPT_NOBODY set, and without this reset the
        // parameters would come back empty.
        curl_easy_reset(easy);
        curl_easy_setopt(easy, CURLOPT_URL, server.url("/params/" + std::to_string(number)).c_str());
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, appendTo);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &params);
        ASSERT_EQ(curl_easy_perform(easy), CURLE_OK);
        std::istringstream lines(params);
        std::string method, description, conflict;
        std::getline(lines, method);
        std::getline(lines, description);
        std::getline(lines, conflict);
        bool head = method == "HEAD";
        std::string path = "/frame/" + std::to_string(number) + "/";
        // Starts as a failure, so a conflict case expects an error from both clients without
        // asking libcurl.
        Report reference;
        reference.failed = true;
        if (conflict != "conflict")
            reference = curlReport(easy, server.url(path + "curl"), head);
        failures += reference.failed;
        Report stream = streamReport(server.url(path + "stream"), head);
        Report engine = engineReport(server.url(path + "engine"), head);
        // A case can add two mismatches, one per client. The increment runs for each of them, but
        // just the first 20 are printed.
        for (auto& [road, ours] :
            { std::pair { "read stream", &stream }, std::pair { "request engine", &engine } })
            if (!same(reference, *ours) && ++mismatches <= 20)
                ADD_FAILURE() << "case " << number << " (seed " << seed << ") " << description
                              << "\n  libcurl: " << describe(reference) << "\n  " << road << ": "
                              << describe(*ours);
    }
    curl_easy_cleanup(easy);
    EXPECT_EQ(mismatches, 0);
    // Guards against a run that proves little: with 1000 cases, 51 to 499 must fail in the
    // reference. If every answer failed everywhere, all reports would agree as errors and the
    // mismatch count alone would pass.
    EXPECT_GT(failures, count / 20);
    EXPECT_LT(failures, count / 2);
}
