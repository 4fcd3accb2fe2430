// Authentication against libcurl on seeded challenges: a Python server (standard library only)
// challenges each case with seeded user names, passwords, realms, nonces and one or several
// schemes (Basic, Digest with its algorithms, qop and -sess forms, NTLMv2, schemes nobody knows),
// quoted oddly, and checks every answer itself, taking it only in the strongest scheme offered
// (NTLM, Digest, Basic). libcurl's own authentication and ours (the request engine signing
// through the platform layer's CFHTTPAuthentication) must be accepted on exactly the same cases.
// TARVO_AUTH_REFERENCE_CASES sets how many (a long run), TARVO_AUTH_REFERENCE_SEED which seeds.
#include "HTTPRequestTestSupport.h"

#include "Tests/Support/PythonReference.h"
#include "Tests/Support/PythonServer.h"

#include <curl/curl.h>

#include <map>
#include <sstream>

namespace {

size_t appendBody(char* data, size_t size, size_t count, void* out)
{
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

struct AuthCase {
    std::string user, password, domain, description;
};

struct CurlClient {
    CURL* easy { curl_easy_init() };
    ~CurlClient() { curl_easy_cleanup(easy); }

    // The status and body of a GET, with credentials when `user` is given.
    std::pair<long, std::string> get(
        const std::string& url, const AuthCase* credentials = nullptr, long schemes = 0)
    {
        curl_easy_reset(easy);
        std::string body;
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, appendBody);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_TIMEOUT, long(hangGuardSeconds));
        std::string user;
        if (credentials) {
            user = credentials->domain.empty() ? credentials->user
                                               : credentials->domain + "\\" + credentials->user;
            curl_easy_setopt(easy, CURLOPT_USERNAME, user.c_str());
            curl_easy_setopt(easy, CURLOPT_PASSWORD, credentials->password.c_str());
            curl_easy_setopt(easy, CURLOPT_HTTPAUTH, schemes);
        }
        long status = 0;
        if (curl_easy_perform(easy) == CURLE_OK)
            curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        return { status, body };
    }
};

AuthCase readCase(CurlClient& curl, const PythonServer& server, int number)
{
    auto [status, body] = curl.get(server.url("/params/" + std::to_string(number)));
    std::istringstream lines(body);
    std::string user, password, domain, description;
    std::getline(lines, user);
    std::getline(lines, password);
    std::getline(lines, domain);
    std::getline(lines, description);
    return { bytesFromHex(user), bytesFromHex(password), bytesFromHex(domain), description };
}

bool oursAccepted(const PythonServer& server, int number, const AuthCase& c)
{
    auto request
        = HRHTTPRequest::requestWithURL(makeURL(server.url("/case/" + std::to_string(number) + "/ours")));
    request->setUsername(c.user);
    request->setPassword(c.password);
    request->setDomain(c.domain);
    request->setUseSessionPersistence(false);
    request->setTimeOutSeconds(hangGuardSeconds);
    request->startSynchronous();
    return !request->error() && request->responseStatusCode() == 200 && request->responseString() == "ok";
}

} // namespace

TEST(AuthenticationReference, AcceptedExactlyWhenLibcurlIsAccepted)
{
    HRHTTPRequest::clearSession();
    int count = referenceCaseCount("TARVO_AUTH_REFERENCE_CASES", 600);
    int seed = referenceCaseCount("TARVO_AUTH_REFERENCE_SEED", 1);
    PythonServer server(
        "Tests/Libraries/HTTPRequest/AuthenticationReferenceServer.py", { std::to_string(seed) });
    ASSERT_NE(server.port(), 0) << "the reference server did not start";
    CurlClient curl;
    std::map<std::string, int> accepted;
    int mismatches = 0;
    for (int number = 0; number < count; ++number) {
        AuthCase c = readCase(curl, server, number);
        ASSERT_FALSE(c.description.empty()) << "case " << number;
        long schemes = CURLAUTH_BASIC | CURLAUTH_DIGEST | CURLAUTH_NTLM;
        auto [status, body] = curl.get(server.url("/case/" + std::to_string(number) + "/curl"), &c, schemes);
        bool reference = status == 200 && body == "ok";
        // Without a password the engine asks its delegate rather than sign (its rule for both
        // sides); the reference still holds wherever a password is given.
        if (c.password.empty())
            reference = false;
        bool ours = oursAccepted(server, number, c);
        accepted[reference ? "accepted" : "refused"]++;
        if (ours != reference && ++mismatches <= 20)
            ADD_FAILURE() << "case " << number << " (seed " << seed << "): libcurl "
                          << (reference ? "accepted" : "refused") << ", ours "
                          << (ours ? "accepted" : "refused") << "\n  user " << hexBytes(c.user)
                          << " password " << hexBytes(c.password) << " domain '" << c.domain
                          << "'\n  challenges: " << c.description;
    }
    EXPECT_EQ(mismatches, 0);
    // Both outcomes must be common, or the cases test nothing.
    EXPECT_GT(accepted["accepted"], count / 4);
    EXPECT_GT(accepted["refused"], count / 10);
    HRHTTPRequest::clearSession();
}
