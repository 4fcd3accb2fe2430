/*
 * Turns the challenge headers of a 401 or 407 response into signed request headers, and judges the
 * next response to tell a refusal from another round. createFromResponse parses the challenges and
 * fixes the scheme, realm and parameters; applyCredentials then signs by that scheme, and
 * updateFromResponse feeds the following answer back through readChallenge. The order matters:
 * responses are ignored until something was signed, and NTLM needs sign, update, sign. The state
 * carried between calls is the parameters, the nonce count, the NTLM round and the validity flag,
 * which once cleared is not set again.
 */
#include "Platform/Net/CFHTTPAuthentication.h"

#include "Platform/Foundation/Digest.h"
#include "Platform/Net/NTLM.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <strings.h>

namespace {

// The cast matters: tolower is undefined for a negative char, which a header byte above 127 can
// be.
std::string lower(std::string s)
{
    for (auto& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Zero means a scheme that cannot be answered. A scheme ranked here also needs its case in
// canonicalScheme and its branch in applyCredentials.
int strength(const std::string& scheme)
{
    std::string s = lower(scheme);
    if (s == "ntlm")
        return 3;
    if (s == "digest")
        return 2;
    if (s == "basic")
        return 1;
    return 0;
}

// Gives known schemes one spelling, so _method can be compared with ==: "DIGEST" and "digest" both
// become "Digest". An unknown scheme comes back as it was and so never equals _method.
std::string canonicalScheme(const std::string& scheme)
{
    switch (strength(scheme)) {
    case 3:
        return "NTLM";
    case 2:
        return "Digest";
    case 1:
        return "Basic";
    }
    return scheme;
}

// The argument counts random bytes, not hex digits.
std::string randomHex(size_t bytes)
{
    std::vector<uint8_t> buffer(bytes);
    RAND_bytes(buffer.data(), static_cast<int>(bytes));
    return hexString(Data(buffer));
}

} // namespace

// For example, Digest realm="a,b", nonce="x", NTLM splits into three items and yields two
// challenges: Digest with realm and nonce, then NTLM with neither token nor parameters. Items keep
// their quotes and backslashes; addParameter takes them off later.
std::vector<CFHTTPAuthentication::Challenge> CFHTTPAuthentication::parseChallenges(const std::string& header)
{
    // Split at commas outside quotes; an item that starts with a bare token begins a challenge
    // (scheme, then a parameter or a token68), any other item is a parameter of the current one.
    std::vector<std::string> items;
    std::string item;
    bool quoted = false, escaped = false;
    for (size_t i = 0; i < header.size(); ++i) {
        char c = header[i];
        // Inside quotes a backslash takes the next character as it is (an escaped backslash
        // before the closing quote still closes the string).
        if (quoted && escaped)
            escaped = false;
        else if (quoted && c == '\\')
            escaped = true;
        else if (c == '"')
            quoted = !quoted;
        if (c == ',' && !quoted) {
            items.push_back(item);
            item.clear();
        } else {
            item += c;
        }
    }
    // The last item has no comma after it. An empty header leaves one empty item, which the loop
    // below skips.
    items.push_back(item);

    auto trim = [](std::string t) {
        size_t b = t.find_first_not_of(" \t");
        if (b == std::string::npos)
            return std::string();
        return t.substr(b, t.find_last_not_of(" \t") - b + 1);
    };
    // A token68 may hold '=' only as padding at its end: "abc==" is one, "realm=x" is a parameter.
    auto isToken68 = [](const std::string& t) {
        auto eq = t.find('=');
        if (eq == std::string::npos)
            return !t.empty();
        return eq > 0 && t.find_first_not_of('=', eq) == std::string::npos;
    };
    // Names are stored in lower case, as the lookups elsewhere expect; a repeated name keeps its
    // last value, and text without '=' is dropped.
    auto addParameter = [](Challenge& challenge, const std::string& text) {
        auto eq = text.find('=');
        if (eq == std::string::npos)
            return;
        std::string name = text.substr(0, eq);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
            name.pop_back();
        std::string value = text.substr(eq + 1);
        size_t b = value.find_first_not_of(" \t");
        value = b == std::string::npos ? "" : value.substr(b);
        if (!value.empty() && value[0] == '"') {
            std::string unquoted;
            // Stops at the first unescaped quote, so whatever follows the closing quote is
            // ignored.
            for (size_t i = 1; i < value.size() && value[i] != '"'; ++i) {
                if (value[i] == '\\' && i + 1 < value.size())
                    ++i;
                unquoted += value[i];
            }
            value = unquoted;
        }
        challenge.parameters[lower(name)] = value;
    };

    std::vector<Challenge> result;
    for (auto& raw : items) {
        std::string text = trim(raw);
        if (text.empty())
            continue;
        auto space = text.find_first_of(" \t");
        std::string first = text.substr(0, space);
        // Only the part before the first blank is tested, so the '=' in Digest realm="a" does not
        // hide the scheme, while nonce="x y" is still seen as a parameter.
        bool startsChallenge = first.find('=') == std::string::npos;
        if (startsChallenge) {
            Challenge challenge;
            challenge.scheme = first;
            std::string rest = space == std::string::npos ? "" : trim(text.substr(space));
            if (!rest.empty()) {
                if (isToken68(rest))
                    challenge.token = rest;
                else
                    addParameter(challenge, rest);
            }
            result.push_back(std::move(challenge));
        } else if (!result.empty()) {
            addParameter(result.back(), text);
        }
    }
    return result;
}

std::shared_ptr<CFHTTPAuthentication> CFHTTPAuthentication::createFromResponse(const CFHTTPMessage& response)
{
    auto auth = std::make_shared<CFHTTPAuthentication>(Private {});
    // Must be set before readChallenge, which picks the header name by it.
    auth->_proxy = response.responseStatusCode() == 407;
    if (!auth->readChallenge(response, true))
        return nullptr;
    return auth;
}

// With first set, false means that no known scheme was offered. Later, false means that the scheme
// in use is no longer offered, while true only says the challenge was understood: a refusal also
// returns true and shows in _valid.
bool CFHTTPAuthentication::readChallenge(const CFHTTPMessage& response, bool first)
{
    const char* header = _proxy ? "Proxy-Authenticate" : "WWW-Authenticate";
    std::vector<Challenge> challenges;
    for (auto& [name, value] : response.headerLines())
        if (::strcasecmp(name.c_str(), header) == 0)
            for (auto& c : parseChallenges(value))
                challenges.push_back(std::move(c));
    // Points into challenges, which must not grow from here on.
    const Challenge* best = nullptr;
    for (auto& c : challenges)
        if (strength(c.scheme) > 0 && (!best || strength(c.scheme) > strength(best->scheme)))
            best = &c;
    if (first) {
        if (!best)
            return false;
        _method = canonicalScheme(best->scheme);
        _parameters = best->parameters;
        _realm = _method == "NTLM" ? "" : best->parameters.count("realm") ? best->parameters.at("realm") : "";
        return true;
    }
    // A later challenge to a message this object signed.
    // The first challenge of the scheme, or of its realm when several are offered: a stale nonce
    // renews the challenge answered, never another realm's or algorithm's.
    const Challenge* same = nullptr;
    auto ofRealm = [this](const Challenge* c) { return c->parameters.count("realm") && c->parameters.at("realm") == _realm; };
    // With _realm "b" and Digest offered for "a" then "b", "a" is taken first and then replaced by
    // "b"; nothing replaces a match of the realm.
    for (auto& c : challenges)
        if (canonicalScheme(c.scheme) == _method && (!same || (ofRealm(&c) && !ofRealm(same))))
            same = &c;
    if (!same)
        return false;
    // Only the answer to the negotiate message can carry the server's challenge. A missing,
    // undecodable or short token, or any NTLM challenge after round 2, falls through to the
    // refusal below.
    if (_method == "NTLM" && _ntlmRound == 1 && !same->token.empty()) {
        auto decoded = dataFromBase64EncodedString(same->token);
        if (decoded && decoded->length() >= 32) {
            _ntlmChallenge = decoded;
            return true;
        }
    }
    if (_method == "Digest" && same->parameters.count("stale") && lower(same->parameters.at("stale")) == "true") {
        _parameters = same->parameters;
        // The count belongs to the nonce, so the next signature sends nc=00000001 again.
        _nonceCount = 0;
        return true;
    }
    _valid = false;
    _invalidCode = kCFStreamErrorHTTPAuthenticationBadPassword;
    // Returning false here would make updateFromResponse replace the bad password code with the
    // unsupported type code.
    return true;
}

void CFHTTPAuthentication::updateFromResponse(const CFHTTPMessage& response)
{
    // Without a signature a challenge says nothing about the credentials, and the first refusal
    // keeps its error code.
    if (!_signed || !_valid)
        return;
    int status = response.responseStatusCode();
    // Any other status leaves the state alone; a 401 does not touch an object that signs for a
    // proxy.
    if (status != (_proxy ? 407 : 401))
        return;
    if (!readChallenge(response, false)) {
        _valid = false;
        _invalidCode = kCFStreamErrorHTTPAuthenticationTypeUnsupported;
    }
}

bool CFHTTPAuthentication::isValid(Error* error) const
{
    if (!_valid && error)
        *error = Error::make(kCFErrorDomainCFNetworkHTTP, _invalidCode, "The credentials were refused");
    return _valid;
}

bool CFHTTPAuthentication::applyCredentials(CFHTTPMessage& request, const CFHTTPCredentials& credentials, Error* error)
{
    if (!_valid) {
        if (error)
            isValid(error);
        return false;
    }
    const char* header = _proxy ? "Proxy-Authorization" : "Authorization";
    bool ok = false;
    if (_method == "Basic") {
        std::string pair = credentials.username + ":" + credentials.password;
        request.setHeaderFieldValue(header, "Basic " + base64EncodedString(Data::fromString(pair)));
        ok = true;
    } else if (_method == "Digest") {
        ok = applyDigest(request, credentials, error);
    } else if (_method == "NTLM") {
        ok = applyNTLM(request, credentials, error);
    }
    // Set only after a header was really added, which is what lets updateFromResponse judge the
    // answer.
    if (ok)
        _signed = true;
    return ok;
}

// Hashes the credentials into ha1 and the request into ha2, then joins both with the nonce into
// the response. Method, URL and, for auth-int, the body must be final before this call, or the
// hash will not match what is sent.
bool CFHTTPAuthentication::applyDigest(CFHTTPMessage& request, const CFHTTPCredentials& credentials, Error* error)
{
    std::string algorithm = _parameters.count("algorithm") ? _parameters.at("algorithm") : "MD5";
    std::string a = lower(algorithm);
    bool session = a.ends_with("-sess");
    // Drops the five characters of "-sess": "md5-sess" becomes "md5". The untouched algorithm text
    // is what the header echoes.
    if (session)
        a.resize(a.size() - 5);
    DigestAlgorithm kind;
    if (a == "md5")
        kind = DigestAlgorithm::MD5;
    else if (a == "sha-256")
        kind = DigestAlgorithm::SHA256;
    else {
        if (error)
            *error = Error::make(kCFErrorDomainCFNetworkHTTP, kCFStreamErrorHTTPAuthenticationTypeUnsupported, "Unsupported digest algorithm");
        return false;
    }
    auto H = [kind](const std::string& s) { return hexString(digest(kind, s)); };
    std::string nonce = _parameters.count("nonce") ? _parameters.at("nonce") : "";
    // qop is a list of tokens: "auth" when offered, else "auth-int" (which hashes the body too),
    // else none.
    std::string qop;
    if (_parameters.count("qop")) {
        std::string list = lower(_parameters.at("qop"));
        // For "auth-int,auth" the first pass picks auth-int, the second replaces it with auth, and
        // at becomes 14, past the size of 13, which ends the loop. In the other order auth stays,
        // as auth-int needs an empty qop.
        for (size_t at = 0; at <= list.size();) {
            size_t comma = std::min(list.find(',', at), list.size());
            std::string token = list.substr(at, comma - at);
            token.erase(0, token.find_first_not_of(" \t"));
            token.erase(token.find_last_not_of(" \t") + 1);
            if (token == "auth" || (token == "auth-int" && qop.empty()))
                qop = token;
            at = comma + 1;
        }
    }
    bool qopAuth = !qop.empty();
    std::string cnonce = _fixedCnonce.empty() ? randomHex(16) : _fixedCnonce;
    // Eight hex digits and the terminator. The count is raised before use, so the first signature
    // with a nonce sends 00000001 and each further one a higher value.
    char nc[9];
    std::snprintf(nc, sizeof nc, "%08x", ++_nonceCount);
    std::string uri = request.requestURL().requestTarget();
    std::string ha1 = H(credentials.username + ":" + _realm + ":" + credentials.password);
    // The session form mixes in both nonces, so the cnonce here must be the very one sent in the
    // header.
    if (session)
        ha1 = H(ha1 + ":" + nonce + ":" + cnonce);
    std::string ha2 = H(request.requestMethod() + ":" + uri + (qop == "auth-int" ? ":" + H(request.body().toString()) : ""));
    std::string response = qopAuth ? H(ha1 + ":" + nonce + ":" + nc + ":" + cnonce + ":" + qop + ":" + ha2) : H(ha1 + ":" + nonce + ":" + ha2);
    // Quoted strings carry their quotes and backslashes escaped, so a name or realm holding
    // them reaches the server as it was typed or challenged.
    auto quoted = [](const std::string& text) {
        std::string out = "\"";
        for (char c : text) {
            if (c == '"' || c == '\\')
                out += '\\';
            out += c;
        }
        return out + "\"";
    };
    std::string value = "Digest username=" + quoted(credentials.username) + ", realm=" + quoted(_realm) + ", nonce=" + quoted(nonce)
        + ", uri=" + quoted(uri) + ", response=\"" + response + "\", algorithm=" + algorithm;
    if (qopAuth)
        value += ", qop=" + qop + ", nc=" + nc + ", cnonce=\"" + cnonce + "\"";
    if (_parameters.count("opaque"))
        value += ", opaque=" + quoted(_parameters.at("opaque"));
    // The user name goes into the header as typed: one with a line break cannot be sent.
    if (!request.setHeaderFieldValue(_proxy ? "Proxy-Authorization" : "Authorization", value)) {
        if (error)
            *error = Error::make(kCFErrorDomainCFNetworkHTTP, kCFStreamErrorHTTPAuthenticationBadUserName,
                "The user name holds a line break");
        return false;
    }
    return true;
}

bool CFHTTPAuthentication::applyNTLM(CFHTTPMessage& request, const CFHTTPCredentials& credentials, Error* error)
{
    const char* header = _proxy ? "Proxy-Authorization" : "Authorization";
    // The first round sends a negotiate message that holds no credentials. It still counts as
    // signed, so updateFromResponse can store the server's challenge, and the next call goes on
    // below.
    if (!_ntlmChallenge) {
        request.setHeaderFieldValue(header, "NTLM " + base64EncodedString(NTLM::negotiateMessage()));
        _ntlmRound = 1;
        return true;
    }
    auto type2 = NTLM::parseChallengeMessage(*_ntlmChallenge);
    if (!type2) {
        if (error)
            *error = Error::make(kCFErrorDomainCFNetworkHTTP, kCFStreamErrorHTTPAuthenticationTypeUnsupported, "Malformed NTLM challenge");
        return false;
    }
    // Tests fix the client challenge and the timestamp together; the timestamp is read only when
    // the challenge is fixed.
    Data clientChallenge = _fixedNtlmClientChallenge ? *_fixedNtlmClientChallenge : NTLM::randomClientChallenge();
    uint64_t timestamp = _fixedNtlmClientChallenge ? _fixedNtlmTimestamp : NTLM::currentTimestamp();
    auto message = NTLM::authenticateMessage(*type2, credentials.username, credentials.accountDomain, credentials.password,
        clientChallenge, timestamp);
    request.setHeaderFieldValue(header, "NTLM " + base64EncodedString(message));
    // From now on readChallenge takes another NTLM challenge as a refusal.
    _ntlmRound = 2;
    return true;
}
