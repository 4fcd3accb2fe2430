/*
 * Exercises an HTTP client stack from raw bytes up to live sockets: parsing and serializing
 * messages, answering authentication challenges, reading cookies and streaming responses. The
 * parser, authentication and most cookie tests work on literal strings and known digests, while
 * the stream tests talk over loopback to a scripted or a TLS server. One helper feeds wire bytes
 * to a parser in pieces and copies out the result; another drives a request on the main run loop
 * until it ends or fails. Cookie storage, host overrides and idle sockets outlive a single test,
 * so the tests clear what they leave there and use stream ids of their own.
 */
#include "Platform/Foundation/Digest.h"
#include "Platform/Net/CFHTTPAuthentication.h"
#include "Platform/Net/CFHTTPMessage.h"
#include "Platform/Net/CFHTTPReadStream.h"
#include "Platform/Net/NSHTTPCookie.h"
#include "Platform/Net/NTLM.h"
#include "Platform/Net/SecIdentity.h"
#include "Platform/RunLoop/NSRunLoop.h"
#include "Tests/Support/HangGuard.h"
#include "Tools/DevServer/ListenBacklog.h"
#include "Tests/Support/ScriptedServer.h"
#include "Tests/Support/TestCertificates.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <random>

using namespace std::string_literals;

namespace {

// Holds copies, so the values outlive the message that parse() builds and drops.
struct Parsed {
    int status { 0 };
    std::string version, body;
    // Each row of the table below expects exactly one of complete and error: the input is either
    // read to its end or refused.
    bool complete { false }, error { false }, keepAlive { false };
    std::string contentType, errorText;
};

// Feeds wire to a fresh response parser and returns what it made of it. A split of 0 hands over
// the whole text in one call; another value is the piece size, so "hello" with split 3 goes in as
// "hel" and "lo". head marks the answer to a HEAD request, and end reports the connection's close
// after the last byte.
Parsed parse(const std::string& wire, size_t split = 0, bool head = false, bool end = false)
{
    auto message = CFHTTPMessage::createEmptyResponse();
    // Has to be set before the bytes go in, since a single append may parse the whole response. A
    // HEAD answer can announce Content-Length: 50 and still have no body to wait for.
    message->setNoBodyExpected(head);
    // A split of 0 can't go through the loop, whose position would never advance.
    if (split == 0) {
        message->appendBytes(reinterpret_cast<const uint8_t*>(wire.data()), wire.size());
    } else {
        // Feeding stops once the parser has finished or refused, so no piece follows either
        // outcome. The last piece is cut to what remains: 5 bytes in steps of 3 go in as 3 and 2.
        for (size_t at = 0; at < wire.size() && !message->isMessageComplete() && !message->hasParseError();
             at += split)
            message->appendBytes(
                reinterpret_cast<const uint8_t*>(wire.data()) + at, std::min(split, wire.size() - at));
    }
    // The close completes a body that has neither a length nor chunks, and turns a body cut at 3
    // of 10 bytes into an error.
    if (end)
        message->appendEnd();
    Parsed p;
    p.status = message->responseStatusCode();
    p.version = message->version();
    p.body = message->body().toString();
    p.complete = message->isMessageComplete();
    p.error = message->hasParseError();
    p.errorText = message->parseErrorDescription();
    p.keepAlive = message->shouldKeepAlive();
    // The odd capitals show that names are looked up without regard to case. A missing header
    // reads as an empty string.
    p.contentType = message->headerFieldValue("content-TYPE").value_or("");
    return p;
}

// Each response is parsed whole and in pieces of 1, 3 and 7 bytes, with the same outcome expected.
// Single bytes part each CR from its LF and cut through chunk sizes and the blank line, which a
// parser that looked only at its newest bytes would miss.
TEST(CFHTTPMessage, HeadsAndBodiesInAnySplit)
{
    // The last two flags default to false, so a row names them only when it needs them; the
    // close-delimited row passes false, true to set end alone. One wire text holds NUL bytes and
    // carries the s suffix, because a string made from a plain literal would stop at the first of
    // them.
    struct Case {
        std::string name, wire;
        // In a row that expects an error, 0 leaves both status and body unchecked.
        int status;
        // For a response refused at its framing this is the most that may be delivered, not an
        // exact value.
        std::string body;
        // keepAlive is compared only in rows that complete. The rows expect 1.1 to keep the
        // connection by default, 1.0 only when asked, and a body ended by the close not at all.
        bool complete, keepAlive, error;
        bool head = false, end = false;
    } cases[] = {
        { "1.1 length", "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\nhello", 200,
            "hello", true, true, false },
        { "1.0 length", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nhi", 200, "hi", true, false, false },
        { "1.0 keep-alive", "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 2\r\n\r\nhi", 200,
            "hi", true, true, false },
        { "chunked with extensions and trailer",
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;name=v\r\nhello\r\n6\r\n "
            "world\r\n0\r\nX-Trailer: t\r\n\r\n",
            200, "hello world", true, true, false },
        { "bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n",
            200, "", false, false, true },
        { "close-delimited", "HTTP/1.1 200 OK\r\n\r\nuntil the end", 200, "until the end", true, false, false,
            false, true },
        { "cut mid-body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", 200, "abc", false, false, true,
            false, true },
        { "204", "HTTP/1.1 204 No Content\r\n\r\n", 204, "", true, true, false },
        { "304 with length", "HTTP/1.1 304 Not Modified\r\nContent-Length: 50\r\n\r\n", 304, "", true, true,
            false },
        { "HEAD", "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n", 200, "", true, true, false, true },
        { "100 continue skipped",
            "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 1\r\n\r\nx", 201, "x", true,
            true, false },
        { "repeated headers",
            "HTTP/1.1 200 OK\r\nContent-Type: a\r\ncontent-type: b\r\nContent-Length: 0\r\n\r\n", 200, "",
            true, true, false },
        { "garbage", "NOT HTTP AT ALL\r\n\r\n", 0, "", false, false, true },
        // A CR ends a head's line only before its LF; read as a line end, it moves the body.
        { "a bare CR ending the head",
            "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\0\0HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc"s,
            0, "", false, false, true },
        { "a bare CR in a value", "HTTP/1.1 200 OK\r\nX-A: a\rb\r\nContent-Length: 0\r\n\r\n", 0, "", false,
            false, true },
        { "a bare CR in the status line", "HTTP/1.1 200 O\rK\r\nContent-Length: 0\r\n\r\n", 0, "", false,
            false, true },
        { "CRs in the body are body", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\na\rb\r", 200, "a\rb\r",
            true, true, false },
        { "lines ended by LF alone", "HTTP/1.1 200 OK\nContent-Length: 1\n\nx", 200, "x", true, true, false },
        // A chunk's size line, the CRLF after its data and the trailers are framing as strict as the
        // head; its data may hold any byte.
        { "a bare CR in a chunk's extension",
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;x=y\rh\nello\r\n0\r\n\r\n", 200, "",
            false, false, true },
        { "a bare CR ending a chunk's size",
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\rhello\r\n0\r\n\r\n", 200, "", false,
            false, true },
        { "a bare CR after a chunk's data",
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\rX0\r\n\r\n", 200, "hello",
            false, false, true },
        { "a bare CR in a trailer",
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nx\r\n0\r\nT: a\rb\r\n\r\n", 200, "x",
            false, false, true },
        { "CRs in a chunk's data are data",
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\n\r\r\r\r\n2\r\na\r\r\n0\r\n\r\n", 200,
            "\r\r\ra\r", true, true, false },
    };
    for (auto& c : cases) {
        for (size_t split : { size_t(0), size_t(1), size_t(3), size_t(7) }) {
            auto p = parse(c.wire, split, c.head, c.end);
            EXPECT_EQ(p.complete, c.complete) << c.name << " split " << split;
            EXPECT_EQ(p.error, c.error) << c.name << " split " << split << ": " << p.errorText;
            // The row cut mid-body fails too, but only at the close: "abc" had been received by
            // then, so its status and body are held to exact values like those of a success.
            if (!c.error || c.name == "cut mid-body") {
                EXPECT_EQ(p.status, c.status) << c.name;
                EXPECT_EQ(p.body, c.body) << c.name << " split " << split;
            } else if (c.status) {
                // Refused at its framing: no byte after the bare CR was taken as body.
                EXPECT_EQ(p.status, c.status) << c.name;
                // How much was handed over before the refusal may vary with the split, so a prefix
                // is enough. Where "hello" is expected "hel" would pass, but an expected "" admits
                // only an empty body.
                EXPECT_TRUE(c.body.starts_with(p.body)) << c.name << " split " << split << ": " << p.body;
            }
            if (c.complete) {
                EXPECT_EQ(p.keepAlive, c.keepAlive) << c.name;
            }
        }
    }
    // Two fields whose names differ only in case read as one value, joined by a comma and a space
    // in the order they came.
    EXPECT_EQ(parse("HTTP/1.1 200 OK\r\nContent-Type: a\r\ncontent-type: b\r\nContent-Length: 0\r\n\r\n")
                  .contentType,
        "a, b");
}

TEST(CFHTTPMessage, AnOversizeHeadIsRefused)
{
    // The value alone is 10 bytes over the limit, so the head is too long whatever else is
    // counted. It is otherwise well formed, which leaves its size as the only ground for refusal.
    std::string wire
        = "HTTP/1.1 200 OK\r\nX-Big: " + std::string(CFHTTPMessage::maximumHeadSize + 10, 'a') + "\r\n\r\n";
    // Going in by pieces of 4096, the head has to be measured across calls and not by the size of
    // one append.
    auto p = parse(wire, 4096);
    EXPECT_TRUE(p.error);
    EXPECT_FALSE(p.complete);
}

TEST(CFHTTPMessage, RequestHeadNamesHostAndTarget)
{
    auto request = CFHTTPMessage::createRequest("GET", *NSURL::URLWithString("http://h.example:8080/p?q=1"));
    request->setHeaderFieldValue("Accept", "x");
    // The request adds Host by itself, ahead of the headers set by the caller, and includes the
    // port, 8080 not being the default for http.
    EXPECT_EQ(request->serializedHead(), "GET /p?q=1 HTTP/1.1\r\nHost: h.example:8080\r\nAccept: x\r\n\r\n");
    // With true the request line names the whole URL, the form sent to a proxy. The 34 characters
    // reach into "HTTP/1.1", which shows that the target ends right after the query.
    EXPECT_EQ(request->serializedHead(true).substr(0, 34), "GET http://h.example:8080/p?q=1 HT");
}

// A line break in a name or value would end the header early, and what follows would be read as
// another header or even another request. The setter returns false and changes nothing; it does
// not strip the break and keep the rest.
TEST(CFHTTPMessage, AHeaderWithALineBreakIsRefusedAndTheOldValueKept)
{
    struct Case {
        std::string name, value;
        bool taken;
    } cases[] = {
        { "X-Note", "plain", true },
        { "X-Note", "", true },
        { "X-Note", "tab\tand spaces  inside", true },
        { "X-Note", "a\r\nX-Injected: 1", false },
        { "X-Note", "a\nX-Injected: 1", false },
        { "X-Note", "a\rX-Injected: 1", false },
        { "X-Note", "a\r\n\r\nGET /smuggled HTTP/1.1", false },
        { "X-Note", "folded\r\n continued", false },
        { "X-Note", "\r\n", false },
        { "X-Note", "ends with\n", false },
        { "X-Injected: 1\r\nX-Note", "plain", false },
        { "X-Note\n", "plain", false },
    };
    for (auto& c : cases) {
        auto request = CFHTTPMessage::createRequest("POST", *NSURL::URLWithString("http://h.example/p"));
        // Gives a refused call something to damage: an old value of the same name and a header
        // beside it. For a call that is taken, it shows that the new value replaces the old one
        // instead of adding a line.
        request->setHeaderFieldValue("X-Note", "old");
        request->setHeaderFieldValue("Accept", "x");
        std::string before = request->serializedHead();
        EXPECT_EQ(request->setHeaderFieldValue(c.name, c.value), c.taken)
            << testing::PrintToString(c.name + ": " + c.value);
        std::string head = request->serializedHead();
        if (c.taken) {
            EXPECT_EQ(request->headerFieldValue("X-Note"), c.value);
        } else {
            EXPECT_EQ(head, before) << testing::PrintToString(c.value);
            EXPECT_EQ(request->headerFieldValue("X-Note"), "old");
        }
        // Whatever was set, the head holds exactly its request line, Host, two headers and the blank line.
        size_t breaks = 0;
        for (size_t at = head.find('\n'); at != std::string::npos; at = head.find('\n', at + 1))
            ++breaks;
        EXPECT_EQ(breaks, 5u) << testing::PrintToString(head);
        EXPECT_EQ(head.find("X-Injected"), std::string::npos);
        // A lone CR would leave the count of LFs at five, so CRs are counted on their own.
        EXPECT_EQ(std::count(head.begin(), head.end(), '\r'), 5);
    }
}

// Digest puts the user name inside the Authorization header, so a line break could reach the head
// through the credentials as well. The answer fails with an error that blames the user name, and
// the request stays without the header.
TEST(CFHTTPAuthentication, ADigestUserNameWithALineBreakIsNotSent)
{
    auto response = CFHTTPMessage::createResponse(401, "HTTP/1.1 401 Unauthorized");
    response->setHeaderFieldValue("WWW-Authenticate", "Digest realm=\"r\", nonce=\"n\"");
    auto auth = CFHTTPAuthentication::createFromResponse(*response);
    ASSERT_TRUE(auth);
    auto request = CFHTTPMessage::createRequest("GET", *NSURL::URLWithString("http://h/"));
    Error error;
    EXPECT_FALSE(auth->applyCredentials(*request, { "u\r\nX-Injected: 1", "p", "" }, &error));
    EXPECT_EQ(error.code, kCFStreamErrorHTTPAuthenticationBadUserName);
    EXPECT_FALSE(request->headerFieldValue("Authorization"));
    EXPECT_EQ(request->serializedHead().find("X-Injected"), std::string::npos);
}

// MARK: Challenges

TEST(CFHTTPAuthentication, StrongestKnownSchemeIsChosen)
{
    // Both challenges share one header value, and the comma inside the quoted qop must not be
    // taken for the start of a third. Basic stands first, so choosing Digest can't come from order
    // alone.
    auto response = CFHTTPMessage::createResponse(401, "HTTP/1.1 401 Unauthorized");
    response->setHeaderFieldValue(
        "WWW-Authenticate", "Basic realm=\"b\", Digest realm=\"d\", nonce=\"n\", qop=\"auth,auth-int\"");
    auto auth = CFHTTPAuthentication::createFromResponse(*response);
    ASSERT_TRUE(auth);
    EXPECT_EQ(auth->method(), "Digest");
    EXPECT_EQ(auth->realm(), "d");
    EXPECT_EQ(auth->parameters().at("qop"), "auth,auth-int");
    // Setting the field again replaces the earlier challenges. With no scheme left that the class
    // can answer, the factory returns nothing.
    response->setHeaderFieldValue("WWW-Authenticate", "Negotiate abc, Bearer realm=\"x\"");
    EXPECT_FALSE(CFHTTPAuthentication::createFromResponse(*response));
}

TEST(CFHTTPAuthentication, DigestMatchesTheRFC7616Example)
{
    for (auto [algorithm, expected] : { std::pair { "MD5", "8ca523f5e9506fed4657c9700eebdbec" },
             std::pair { "SHA-256", "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1" } }) {
        auto response = CFHTTPMessage::createResponse(401, "HTTP/1.1 401 Unauthorized");
        // The challenge offers auth-int as well, but the expected hashes are those for auth, which
        // is preferred when both are on offer.
        response->setHeaderFieldValue("WWW-Authenticate",
            std::string("Digest realm=\"http-auth@example.org\", qop=\"auth, auth-int\", algorithm=")
                + algorithm
                + ", nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", "
                  "opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"");
        auto auth = CFHTTPAuthentication::createFromResponse(*response);
        ASSERT_TRUE(auth);
        // The client nonce goes into the hash and would otherwise differ from run to run. Fixing
        // it to the example's value makes the response predictable.
        auth->setClientNonceForTesting("f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ");
        auto request = CFHTTPMessage::createRequest(
            "GET", *NSURL::URLWithString("http://www.example.org/dir/index.html"));
        ASSERT_TRUE(auth->applyCredentials(*request, { "Mufasa", "Circle of Life", "" }));
        auto header = request->headerFieldValue("Authorization").value_or("");
        EXPECT_NE(header.find(std::string("response=\"") + expected + "\""), std::string::npos) << header;
        // The count is eight hex digits and stands at 1 for the first use of a nonce. It is hashed
        // too, so the header has to state the same text.
        EXPECT_NE(header.find("nc=00000001"), std::string::npos);
    }
}

// A second 401 for the scheme just answered means that the credentials were turned down, so the
// object becomes invalid and reports a bad password. A stale Digest challenge only says that the
// nonce has expired: the object stays valid and takes the new nonce for its next answer.
TEST(CFHTTPAuthentication, TheSameSchemeAgainMeansRefusedExceptStaleDigest)
{
    auto challenge = [](const std::string& value) {
        auto r = CFHTTPMessage::createResponse(401, "HTTP/1.1 401 Unauthorized");
        r->setHeaderFieldValue("WWW-Authenticate", value);
        return r;
    };
    auto request = CFHTTPMessage::createRequest("GET", *NSURL::URLWithString("http://h/"));
    auto basic = CFHTTPAuthentication::createFromResponse(*challenge("Basic realm=\"r\""));
    ASSERT_TRUE(basic->applyCredentials(*request, { "u", "p", "" }));
    // dTpw is the base64 form of "u:p".
    EXPECT_EQ(request->headerFieldValue("Authorization"), "Basic dTpw");
    basic->updateFromResponse(*challenge("Basic realm=\"r\""));
    Error error;
    EXPECT_FALSE(basic->isValid(&error));
    EXPECT_EQ(error.code, kCFStreamErrorHTTPAuthenticationBadPassword);

    auto digest = CFHTTPAuthentication::createFromResponse(*challenge("Digest realm=\"r\", nonce=\"a\""));
    ASSERT_TRUE(digest->applyCredentials(*request, { "u", "p", "" }));
    // TRUE in capitals counts as well as true, so the flag is read without regard to case.
    digest->updateFromResponse(*challenge("Digest realm=\"r\", nonce=\"b\", stale=TRUE"));
    EXPECT_TRUE(digest->isValid());
    EXPECT_EQ(digest->parameters().at("nonce"), "b");
}

// Challenges whose answers a server refused: qop offered only as "auth-int", and quoted strings
// holding backslashes and quotes (in the realm, and in the user name sent back).
TEST(CFHTTPAuthentication, DigestAnswersProveTheCredentialsWhateverTheQuoting)
{
    // The expected answer is computed here from the server's point of view, so a row gives realm
    // and user name both as meant and as written in the header. In these raw strings a backslash
    // is itself: UH\"Gy4 in the challenge means UH"Gy4 and goes back escaped again.
    struct Case {
        const char* challenge;
        const char* user;
        const char* realm; // as the server means it
        const char* qop; // the one answered, "" for none
        const char* sentUser; // username="..." as sent
        const char* sentRealm;
    };
    // The rows hash with MD5 whether the algorithm is quoted, in lower case or left out. The qop
    // "authx" only begins like a known one, so that answer takes the form without qop.
    const Case cases[] = {
        { R"(Digest qop="auth-int", realm="LE", nonce="peebqmen", algorithm="MD5-sess")", "a", "LE",
            "auth-int", R"("a")", R"("LE")" },
        { R"(Digest qop="auth-int, auth", nonce="n", realm="r")", "a", "r", "auth", R"("a")", R"("r")" },
        { R"(digest realm="b2", nonce="h_", qop="auth")", R"(Eb'2\5/)", "b2", "auth", R"("Eb'2\\5/")",
            R"("b2")" },
        { R"(Digest qop="auth", nonce="n", realm="UH\"Gy4", algorithm=md5)", R"(o5J")", R"(UH"Gy4)", "auth",
            R"("o5J\"")", R"("UH\"Gy4")" },
        { R"(Digest realm="jUwée3Hofx\\", algorithm=MD5, nonce="6cbf", qop="auth,auth-int")", "u",
            "jUwée3Hofx\\", "auth", R"("u")", R"("jUwée3Hofx\\")" },
        { R"(Digest realm="x", nonce="n", qop="authx")", "u", "x", "", R"("u")", R"("x")" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.challenge);
        auto response = CFHTTPMessage::createResponse(401, "HTTP/1.1 401 Unauthorized");
        response->setHeaderFieldValue("WWW-Authenticate", c.challenge);
        auto auth = CFHTTPAuthentication::createFromResponse(*response);
        ASSERT_TRUE(auth);
        EXPECT_EQ(auth->realm(), c.realm);
        auth->setClientNonceForTesting("cn");
        auto request = CFHTTPMessage::createRequest("GET", *NSURL::URLWithString("http://h/p"));
        ASSERT_TRUE(auth->applyCredentials(*request, { c.user, "pw", "" }));
        std::string header = request->headerFieldValue("Authorization").value_or("");
        // The comma is part of the search: it proves that the quoted string ends there, with
        // nothing after it.
        EXPECT_NE(header.find(std::string("username=") + c.sentUser + ","), std::string::npos) << header;
        EXPECT_NE(header.find(std::string("realm=") + c.sentRealm + ","), std::string::npos) << header;
        std::string nonce = auth->parameters().at("nonce");
        bool session = std::string(c.challenge).find("-sess") != std::string::npos;
        // The first hash takes the unescaped realm and user name. With the escaped spellings the
        // digest would differ from the server's, and a right password would be refused.
        std::string ha1 = md5String(std::string(c.user) + ":" + c.realm + ":pw");
        // The session variant hashes the first digest once more, together with the server's and
        // the client's nonce.
        if (session)
            ha1 = md5String(ha1 + ":" + nonce + ":cn");
        std::string qop = c.qop;
        // auth-int also covers the body, so the hash of this GET's empty body is added after a
        // colon.
        std::string ha2 = md5String("GET:/p" + (qop == "auth-int" ? ":" + md5String("") : std::string()));
        // Without qop the older form applies, which has neither count nor client nonce. With it
        // the count, the client nonce and the qop are hashed in the same spelling as they are
        // sent.
        std::string expected = qop.empty() ? md5String(ha1 + ":" + nonce + ":" + ha2)
                                           : md5String(ha1 + ":" + nonce + ":00000001:cn:" + qop + ":" + ha2);
        EXPECT_NE(header.find("response=\"" + expected + "\""), std::string::npos) << header;
        EXPECT_EQ(header.find("qop=") != std::string::npos, !qop.empty()) << header;
        if (!qop.empty()) {
            // The value goes out without quotes, and the comma tells auth from auth-int.
            EXPECT_NE(header.find("qop=" + qop + ","), std::string::npos) << header;
        }
    }
}

// Several Digest challenges renewed as stale: the next answer renews the one answered (the first),
// not the last one offered.
TEST(CFHTTPAuthentication, AStaleNonceRenewsTheChallengeAnswered)
{
    // Puts two challenges into one header value, so the parser has to find where the first one
    // ends.
    auto challenge = [](const std::vector<std::string>& values) {
        auto r = CFHTTPMessage::createResponse(401, "HTTP/1.1 401 Unauthorized");
        r->setHeaderFieldValue("WWW-Authenticate", values.at(0) + ", " + values.at(1));
        return r;
    };
    // Both are Digest, so the scheme can't tell them apart. They differ in realm, nonce, algorithm
    // and qop, so the final header shows which one was used.
    auto auth = CFHTTPAuthentication::createFromResponse(
        *challenge({ R"(Digest nonce="P", realm="c2", algorithm=sha-256, qop="auth")",
            R"(Digest nonce="4f", realm="8M", qop="auth-int", algorithm="MD5")" }));
    ASSERT_TRUE(auth);
    auto request = CFHTTPMessage::createRequest("GET", *NSURL::URLWithString("http://h/p"));
    // Answering ties the object to one of the two challenges, and the renewal has to find that
    // same one again.
    ASSERT_TRUE(auth->applyCredentials(*request, { "u", "p", "" }));
    auth->updateFromResponse(
        *challenge({ R"(Digest nonce="P-2", realm="c2", algorithm=sha-256, qop="auth", stale=true)",
            R"(Digest nonce="4f-2", realm="8M", qop="auth-int", algorithm="MD5", stale=true)" }));
    ASSERT_TRUE(auth->isValid());
    ASSERT_TRUE(auth->applyCredentials(*request, { "u", "p", "" }));
    std::string header = request->headerFieldValue("Authorization").value_or("");
    // Realm and nonce are searched for as one piece, so a fresh nonce beside the wrong realm, such
    // as c2 with 4f-2, would not pass.
    EXPECT_NE(header.find(R"(realm="c2", nonce="P-2")"), std::string::npos) << header;
    // The algorithm goes back as the challenge spelled it, in lower case and without quotes.
    EXPECT_NE(header.find("algorithm=sha-256"), std::string::npos) << header;
    EXPECT_NE(header.find("qop=auth,"), std::string::npos) << header;
}

// Follows the NTLMv2 computation in the order its steps build on one another: the MD4 hash, the
// key made from user, domain and password, then the two responses. When several checks fail, the
// first of them is the place to look.
TEST(NTLM, PublishedVectors)
{
    // The protocol's published NTLMv2 example: User "User", domain "Domain", password "Password".
    EXPECT_EQ(hexString(NTLM::md4(Data::fromString(""))), "31d6cfe0d16ae931b73c59d7e0c089c0");
    EXPECT_EQ(hexString(NTLM::md4(Data::fromString("abc"))), "a448017aaf21d8525fc10ae87aa6729d");
    EXPECT_EQ(hexString(NTLM::ntowfv2("User", "Domain", "Password")), "0cf446880e611facb7821b2f543912ed");
    Data server(std::vector<uint8_t> { 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef });
    Data client(std::vector<uint8_t>(8, 0xaa));
    // Each letter below is followed by a zero byte, which is UTF-16 in little-endian order for
    // ASCII. The six letters of each name thus take 12 bytes, 0x0c.
    std::vector<uint8_t> info = { 0x02, 0x00, 0x0c, 0x00 };
    for (char c : std::string("Domain"))
        info.push_back(uint8_t(c)), info.push_back(0);
    info.insert(info.end(), { 0x01, 0x00, 0x0c, 0x00 });
    for (char c : std::string("Server"))
        info.push_back(uint8_t(c)), info.push_back(0);
    info.insert(info.end(), { 0x00, 0x00, 0x00, 0x00 });
    Data response
        = NTLM::ntv2Response(NTLM::ntowfv2("User", "Domain", "Password"), server, client, 0, Data(info));
    // Only the first 16 bytes, the keyed hash, are compared; the data it was computed over comes
    // after them.
    EXPECT_EQ(hexString(Data(response.bytes(), 16)), "68cd0ab851e51c96aabc927bebef6a1c");
    // This response ends with the client's challenge, so its last eight bytes are the 0xaa bytes
    // passed in.
    EXPECT_EQ(hexString(NTLM::lmv2Response(NTLM::ntowfv2("User", "Domain", "Password"), server, client)),
        "86c35097ac9cec102554764a57cccc19aaaaaaaaaaaaaaaa");
    EXPECT_FALSE(NTLM::parseChallengeMessage(Data::fromString("short")));
}

// MARK: Cookies

TEST(NSHTTPCookie, ParsesAndMatches)
{
    auto url = *NSURL::URLWithString("https://www.example.com/dir/page");
    auto cookies = NSHTTPCookie::cookiesWithResponseHeaderLines(
        { "a=1; Path=/; Domain=.example.com", "b=2", "c=3; Domain=other.org",
            "d=4; Max-Age=60; Secure; HttpOnly", "e=5; Domain=com" },
        url);
    ASSERT_EQ(cookies.size(), 3u);
    // The leading dot is dropped, but naming a Domain still opens the cookie to subdomains.
    EXPECT_EQ(cookies[0]->domain(), "example.com");
    EXPECT_FALSE(cookies[0]->isHostOnly());
    // Without a Path the cookie gets the URL's path up to its last slash, so /dir/page gives /dir.
    EXPECT_EQ(cookies[1]->path(), "/dir");
    EXPECT_TRUE(cookies[1]->isSessionOnly());
    EXPECT_TRUE(cookies[2]->isSecure());
    EXPECT_FALSE(cookies[2]->isSessionOnly());
    EXPECT_TRUE(cookies[0]->matchesURL(*NSURL::URLWithString("http://api.example.com/x")));
    // The host is the one that set the cookie; /other lies outside /dir, and that alone keeps it
    // back.
    EXPECT_FALSE(cookies[1]->matchesURL(*NSURL::URLWithString("http://www.example.com/other")));
    EXPECT_TRUE(cookies[2]->matchesURL(url));
    // Same host and path as the match above; only the missing https holds the Secure cookie back.
    EXPECT_FALSE(cookies[2]->matchesURL(*NSURL::URLWithString("http://www.example.com/dir/page")));
}

// A cookie's Domain never widens it past one address, nor to every site under a public suffix;
// of two Domains the last counts.
TEST(NSHTTPCookie, DomainsOfAddressesAndPublicSuffixes)
{
    // A row reads line as an answer from one URL and asks whether the cookie would go to another.
    // A Domain equal to the host is accepted even for an address or a public suffix, but then it
    // serves that host alone: github.io may set one for itself, and b.github.io does not get it.
    struct Case {
        const char* from;
        const char* line;
        const char* to;
        bool sent;
    } cases[] = {
        { "http://127.0.0.1/", "u=1; Domain=0.0.1", "http://10.0.0.1/", false },
        { "http://127.0.0.1/", "u=1; Domain=0.0.1", "http://127.0.0.1/", false },
        { "http://127.0.0.1/", "u=1; Domain=127.0.0.1", "http://127.0.0.1/", true },
        { "http://127.0.0.1/", "u=1; Domain=127.0.0.1", "http://1.127.0.0.1/", false },
        { "http://x.co.uk/", "u=1; Domain=co.uk", "http://bank.co.uk/", false },
        { "http://x.co.uk/", "u=1; Domain=co.uk", "http://x.co.uk/", false },
        { "http://a.github.io/", "u=1; Domain=github.io", "http://b.github.io/", false },
        { "http://github.io/", "u=1; Domain=github.io", "http://github.io/", true },
        { "http://github.io/", "u=1; Domain=github.io", "http://b.github.io/", false },
        { "http://www.example.co.uk/", "u=1; Domain=example.co.uk", "http://shop.example.co.uk/", true },
        { "http://www.example.com/", "u=1; Domain=.EXAMPLE.com", "http://api.example.com/", true },
        { "http://www.example.com/", "u=1; Domain=com; Domain=example.com", "http://api.example.com/", true },
        { "http://www.example.com/", "u=1; Domain=other.org; Domain=example.com", "http://api.example.com/",
            true },
        { "http://www.example.com/", "u=1; Domain=example.com; Domain=com", "http://www.example.com/",
            false },
        { "http://www.example.com/", "u=1; Domain=example.com; Domain=www.example.com",
            "http://api.example.com/", false },
        { "http://x.co.uk/", "u=1; Domain=x.co.uk; Domain=co.uk", "http://x.co.uk/", false },
        { "http://127.0.0.1/", "u=1; Domain=0.0.1; Domain=127.0.0.1", "http://127.0.0.1/", true },
    };
    for (auto& c : cases) {
        auto cookies
            = NSHTTPCookie::cookiesWithResponseHeaderLines({ c.line }, *NSURL::URLWithString(c.from));
        // A cookie may be rejected when read or kept without matching, and both count as not sent.
        // The list is empty after a rejection, so that is tested before its first element is used.
        bool sent = !cookies.empty() && cookies[0]->matchesURL(*NSURL::URLWithString(c.to));
        EXPECT_EQ(sent, c.sent) << c.from << " " << c.line << " -> " << c.to;
    }
}

// A plain-http answer may not set a Secure cookie nor replace or shadow one; https and this
// machine may.
TEST(NSHTTPCookie, PlainHttpNeitherSetsNorShadowsASecureCookie)
{
    // A row may first set a cookie over https, then applies its own line from its own URL. The
    // whole header for one fixed https request is compared, so it shows whether the second cookie
    // replaced the first, joined it or was dropped.
    struct Case {
        const char* first; // set over https first, if any
        const char* from;
        const char* line;
        const char* query; // the cookie header a https request to www.example.com/a/b gets
    } cases[] = {
        { nullptr, "http://www.example.com/", "s=1; Secure", "" },
        { nullptr, "https://www.example.com/", "s=1; Secure", "s=1" },
        { nullptr, "http://127.0.0.1/", "s=1; Secure", "" }, // set, but for another host
        { "s=1; Secure; Path=/", "http://www.example.com/", "s=2", "s=1" },
        { "s=1; Secure; Path=/", "http://www.example.com/", "s=2; Path=/a", "s=1" },
        { "s=1; Secure; Domain=example.com", "http://www.example.com/", "s=2", "s=1" },
        { "s=1; Secure; Path=/a", "http://www.example.com/", "s=2; Path=/", "s=1; s=2" },
        { "s=1; Secure", "http://www.example.com/", "t=2", "s=1; t=2" },
        { "s=1; Secure", "https://www.example.com/", "s=2", "s=2" },
    };
    auto storage = NSHTTPCookieStorage::sharedHTTPCookieStorage();
    // The path decides what shadows. A plain s=2 at /a is dropped, as it would reach /a/b ahead of
    // the Secure one at /. A plain s=2 at / may stand beside a Secure one at /a, since it is sent
    // after it.
    for (auto& c : cases) {
        // Cookies left by the row before would show up in this row's header.
        storage->removeAllCookies();
        if (c.first) {
            auto origin = NSURL::URLWithString("https://www.example.com/");
            storage->setCookies(NSHTTPCookie::cookiesWithResponseHeaderLines({ c.first }, *origin), origin);
        }
        auto from = NSURL::URLWithString(c.from);
        storage->setCookies(NSHTTPCookie::cookiesWithResponseHeaderLines({ c.line }, *from), from);
        std::string header;
        // Joined in the order the storage gives, which the rows check as well: the cookie at /a
        // comes before the one at /.
        for (auto& cookie : storage->cookiesForURL(*NSURL::URLWithString("https://www.example.com/a/b")))
            header += (header.empty() ? "" : "; ") + cookie->name() + "=" + cookie->value();
        EXPECT_EQ(header, c.query) << (c.first ? c.first : "") << " then " << c.from << " " << c.line;
    }
    // In the table an empty header could also mean that the loopback cookie was rejected. The
    // count of one shows that it was accepted over plain http.
    auto loopback = NSURL::URLWithString("http://127.0.0.1/");
    EXPECT_EQ(NSHTTPCookie::cookiesWithResponseHeaderLines({ "s=1; Secure" }, *loopback).size(), 1u);
    storage->removeAllCookies();
}

// MARK: Read streams

struct StreamResult {
    // Null unless load() is told to keep the stream. Whoever keeps it has to close it, which also
    // frees an idle socket that no other stream has taken.
    std::shared_ptr<CFHTTPReadStream> stream; // still open when kept
    std::string body;
    int status { 0 };
    // Both stay false if the wait gives up before either event, so a timeout looks like neither
    // success nor failure.
    bool ended { false }, failed { false };
    bool reused { false };
};

// Runs one request on the main run loop and blocks until it ends, fails or takes too long. A
// nonzero streamID asks for a connection that persists and can be taken over by a later stream
// with the same id; 0 leaves the defaults. Unless keep is set, the stream is closed before
// returning.
StreamResult load(const std::string& url, int64_t streamID = 0, const std::string& method = "GET",
    bool keep = false, const CFSSLSettings& ssl = {})
{
    auto message = CFHTTPMessage::createRequest(method, *NSURL::URLWithString(url));
    auto stream = CFHTTPReadStream::createForHTTPRequest(message);
    // Settings, persistence and id are all in place before open(), because they decide whether the
    // stream may take over a kept socket.
    stream->setSSLSettings(ssl);
    StreamResult result;
    if (streamID) {
        stream->setShouldPersist(true);
        stream->setStreamID(streamID);
    }
    // The status is read only when a data event arrives, so a load without one leaves it at 0.
    stream->setClient([&](CFHTTPReadStream& s, int event) {
        if (event == NSStreamEventHasBytesAvailable) {
            if (auto head = s.responseHeader())
                result.status = head->responseStatusCode();
            uint8_t buffer[7]; // small reads: the socket is read as the caller pulls
            // There is one read for each event, so a body of 19 bytes takes at least three, 7, 7
            // and 5, and the stream has to signal again while bytes remain. A result of 0 or less
            // adds nothing; the end and errors come as events of their own.
            long n = s.read(buffer, sizeof buffer);
            if (n > 0)
                result.body.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(n));
        } else if (event == NSStreamEventEndEncountered) {
            result.ended = true;
        } else if (event == NSStreamEventErrorOccurred) {
            result.failed = true;
        }
    });
    stream->scheduleInRunLoop(NSRunLoop::main(), NSDefaultRunLoopMode);
    stream->open();
    NSRunLoop::main()->runUntil([&] { return result.ended || result.failed; }, hangGuardSeconds);
    result.reused = stream->didReuseConnection();
    // The callback refers to this function's locals, so it has to go before they do; a kept stream
    // could otherwise call it after the return.
    stream->setClient(nullptr);
    if (keep)
        result.stream = stream;
    else
        stream->close();
    return result;
}

// The server picks its answer by target, and the targets differ in how the body's end is marked:
// by chunks, by the close, by the HEAD method or by a length after an interim 100. The last two
// break off early and have to fail, not pass as short bodies.
TEST(CFHTTPReadStream, ReadsBodiesOfEveryFraming)
{
    ScriptedServer server([](ScriptedConnection& c) {
        auto request = c.readRequest();
        if (!request)
            return;
        // Chunk sizes are hexadecimal, so the second chunk's 10 announces the 16 bytes from 0 to
        // f.
        if (request->target == "/chunked")
            c.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: "
                   "chunked\r\n\r\n3\r\nabc\r\n10\r\n0123456789abcdef\r\n0\r\n\r\n");
        else if (request->target == "/close")
            c.send("HTTP/1.1 200 OK\r\n\r\nclosed body"), c.close();
        else if (request->target == "/head")
            c.send("HTTP/1.1 200 OK\r\nContent-Length: 99\r\n\r\n");
        else if (request->target == "/continue")
            c.send("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nbody");
        else if (request->target == "/cut")
            c.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly this"), c.close();
        else if (request->target == "/empty")
            c.close();
    });
    EXPECT_EQ(load(server.url("/chunked")).body, "abc0123456789abcdef");
    EXPECT_EQ(load(server.url("/close")).body, "closed body");
    // The answer announces 99 bytes and sends none. The stream ends without waiting for them
    // because the method was HEAD.
    auto head = load(server.url("/head"), 0, "HEAD");
    EXPECT_TRUE(head.ended);
    EXPECT_EQ(head.body, "");
    auto continued = load(server.url("/continue"));
    EXPECT_EQ(continued.status, 200);
    EXPECT_EQ(continued.body, "body");
    // Nine of the 100 announced bytes arrive before this close; at /empty the connection closes
    // before any status line.
    EXPECT_TRUE(load(server.url("/cut")).failed);
    EXPECT_TRUE(load(server.url("/empty")).failed);
}

TEST(CFHTTPReadStream, AFinishedStreamLeavesItsSocketForTheNextWithItsID)
{
    // The handler loops so that one connection can serve several requests; answering once would
    // rule out reuse from the server's side.
    ScriptedServer server([](ScriptedConnection& c) {
        while (c.readRequest())
            if (!c.reply(200, "kept"))
                return;
    });
    auto first = load(server.url("/1"), 4242, "GET", true);
    EXPECT_EQ(CFHTTPReadStream::idleConnectionCount(), 1u);
    // Takes the idle socket over from the first stream and leaves it idle again at its end, so the
    // count stays at one.
    auto second = load(server.url("/2"), 4242, "GET", true);
    first.stream->close(); // its socket was taken: closing leaves it to the second
    EXPECT_EQ(CFHTTPReadStream::idleConnectionCount(), 1u);
    // Host and port are the same, but another id may not take the socket. This stream is not kept,
    // so load() closes it.
    auto other = load(server.url("/3"), 4343);
    second.stream->close(); // untaken: the idle socket closes with it
    EXPECT_EQ(CFHTTPReadStream::idleConnectionCount(), 0u);
    EXPECT_EQ(first.body, "kept");
    EXPECT_FALSE(first.reused);
    EXPECT_TRUE(second.reused);
    EXPECT_FALSE(other.reused);
    // Three requests came over two connections: /1 and /2 shared one, and /3 had its own.
    EXPECT_EQ(server.connectionCount(), 2);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].connection, requests[1].connection);
}

TEST(CFHTTPReadStream, HostOverrideAndUnknownHosts)
{
    ScriptedServer server([](ScriptedConnection& c) {
        if (c.readRequest())
            c.reply(200, "named");
    });
    // The override changes only where the name leads. The Host header still carries the name, as
    // the server's record shows below.
    CFHTTPReadStream::setHostOverride("service.test", "127.0.0.1");
    auto named = load("http://service.test:" + std::to_string(server.port()) + "/");
    // An empty address takes the override away, so later tests don't inherit it.
    CFHTTPReadStream::setHostOverride("service.test", "");
    EXPECT_EQ(named.body, "named");
    EXPECT_EQ(server.requests()[0].header("Host"), "service.test:" + std::to_string(server.port()));
    // The top-level domain invalid is reserved for names that don't exist, so the lookup itself
    // has to fail.
    EXPECT_TRUE(load("http://no-such-host.invalid/").failed);
}

// Host names compare without regard to case, as the resolver reads them: an override and a kept
// socket named under one spelling serve another.
TEST(CFHTTPReadStream, AHostsCaseMakesNoOtherEndpoint)
{
    ScriptedServer server([](ScriptedConnection& c) {
        while (c.readRequest())
            if (!c.reply(200, "kept"))
                return;
    });
    CFHTTPReadStream::setHostOverride("service.test", "127.0.0.1");
    std::string port = ":" + std::to_string(server.port());
    auto first = load("http://service.test" + port + "/1", 4545, "GET", true);
    // Only the spelling differs from the first load. The override was given in lower case, so this
    // name needs folding twice: to find its address and to find the kept socket.
    auto second = load("http://SERVICE.Test" + port + "/2", 4545, "GET", true);
    CFHTTPReadStream::setHostOverride("service.test", "");
    first.stream->close();
    second.stream->close();
    EXPECT_EQ(first.body, "kept");
    EXPECT_EQ(second.body, "kept");
    EXPECT_TRUE(second.reused);
    // The server's own count confirms what the client's reuse flag claims.
    EXPECT_EQ(server.connectionCount(), 1);
}

// Only ASCII letters fold: "ΑΣ-b.test" is another name than "ας-b.test" (which full case mapping
// would make of it), so a socket kept for one does not serve the other.
TEST(CFHTTPReadStream, HostsOtherLettersMakeOtherEndpoints)
{
    ScriptedServer server([](ScriptedConnection& c) {
        while (c.readRequest())
            if (!c.reply(200, "kept"))
                return;
    });
    std::string port = ":" + std::to_string(server.port());
    // Each spelling gets an override of its own, so both loads reach the same server, and reuse
    // alone tells whether the names were held to be equal.
    for (auto* host : { "ας-b.test", "ΑΣ-b.test" })
        CFHTTPReadStream::setHostOverride(host, "127.0.0.1");
    auto first = load(std::string("http://ας-b.test") + port + "/1", 4747, "GET", true);
    auto second = load(std::string("http://ΑΣ-b.test") + port + "/2", 4747, "GET", true);
    for (auto* host : { "ας-b.test", "ΑΣ-b.test" })
        CFHTTPReadStream::setHostOverride(host, "");
    first.stream->close();
    second.stream->close();
    EXPECT_EQ(first.body, "kept");
    EXPECT_EQ(second.body, "kept");
    EXPECT_FALSE(second.reused);
    EXPECT_EQ(server.connectionCount(), 2);
}

// A kept TLS socket carries the trust decision and the client identity it was opened with: a
// stream with other settings under the same id opens its own and decides anew.
TEST(CFHTTPReadStream, AKeptTLSSocketServesOnlyTheSameSettings)
{
    TestCertificates ca;
    // The anchor lets the server with the issued chain pass validation. The self-signed
    // certificate is not covered by it, which is why the checked stream of the first row fails.
    CFHTTPReadStream::addTrustedAnchorCertificate(ca.rootPEM);
    auto identity = SecIdentity::importPKCS12(Data(ca.clientPKCS12.data(), ca.clientPKCS12.size()), "client");
    ASSERT_TRUE(identity.ok());
    // Equal settings are built as separate objects, so the row that repeats them can reuse its
    // socket only if they are compared by content.
    auto settings = [&](bool validates, bool withIdentity) {
        CFSSLSettings ssl;
        ssl.validatesCertificateChain = validates;
        if (withIdentity)
            ssl.identity = *identity;
        return ssl;
    };
    // trusted chooses the certificate the server presents; the last two fields describe the second
    // load, as the first is expected to succeed in each row. Reuse in the first row would let a
    // stream that asks for validation ride on a connection opened without it.
    struct Case {
        const char* name;
        bool trusted;
        CFSSLSettings first, second;
        bool secondFails, reused;
    } cases[] = {
        { "unchecked, then checked", false, settings(false, false), settings(true, false), true, false },
        { "checked, then unchecked", true, settings(true, false), settings(false, false), false, false },
        { "no identity, then one", true, settings(true, false), settings(true, true), false, false },
        { "the same twice", true, settings(true, true), settings(true, true), false, true },
    };
    // Raised for each row, so that no row can find a socket kept by the one before.
    int64_t id = 4646;
    for (auto& c : cases) {
        httplib::SSLServer server((c.trusted ? ca.leafChainPath : ca.selfSignedPath).c_str(),
            (c.trusted ? ca.leafKeyPath : ca.selfSignedKeyPath).c_str());
        // Lets a connection carry many requests, so that a missing reuse is the client's decision
        // and not the server's limit.
        server.set_keep_alive_max_count(100);
        server.Get("/", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("secure", "text/plain");
        });
        // The system picks a free port, and binding before the thread starts makes it known in
        // time for the URL.
        int port = server.bind_to_any_port("127.0.0.1");
        widenListenBacklog(server);
        std::thread thread([&] { server.listen_after_bind(); });
        // Waits until the server is running, so that neither a request nor stop() comes too early.
        while (!server.is_running())
            std::this_thread::yield();
        std::string url = "https://127.0.0.1:" + std::to_string(port) + "/";
        auto first = load(url, ++id, "GET", true, c.first);
        auto second = load(url, id, "GET", true, c.second);
        // Both streams are closed first, as a connection still held open could keep a server
        // worker waiting and delay the join.
        first.stream->close();
        second.stream->close();
        server.stop();
        // A std::thread destroyed while still joinable ends the process, so the join has to come
        // before the end of each round.
        thread.join();
        EXPECT_EQ(first.body, "secure") << c.name;
        EXPECT_EQ(second.failed, c.secondFails) << c.name;
        EXPECT_EQ(second.reused, c.reused) << c.name;
    }
}

} // namespace
