// What a loopback test server needs to stand behind Basic or Digest (MD5, qop "auth"): the
// fields of an Authorization header and whether one proves the user's password.
#pragma once

#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/Digest.h"

#include <map>
#include <string>

// The name=value fields of a Digest header (quoted or bare), after its scheme word.
inline std::map<std::string, std::string> digestFields(const std::string& header)
{
    std::map<std::string, std::string> out;
    size_t at = header.find(' ');
    while (at != std::string::npos && at < header.size()) {
        while (at < header.size() && (header[at] == ' ' || header[at] == ','))
            ++at;
        size_t equals = header.find('=', at);
        if (equals == std::string::npos)
            break;
        std::string key = header.substr(at, equals - at), value;
        at = equals + 1;
        if (at < header.size() && header[at] == '"') {
            size_t end = header.find('"', at + 1);
            value = header.substr(at + 1, end - at - 1);
            at = end + 1;
        } else {
            size_t end = header.find(',', at);
            value = header.substr(at, end == std::string::npos ? std::string::npos : end - at);
            at = end;
        }
        out[key] = value;
    }
    return out;
}

inline std::string basicAuthorization(const std::string& user, const std::string& password)
{
    return "Basic " + base64EncodedString(Data::fromString(user + ":" + password));
}

inline std::string digestChallenge(const std::string& realm, const std::string& nonce)
{
    return "Digest realm=\"" + realm + "\", qop=\"auth\", nonce=\"" + nonce + "\", algorithm=MD5";
}

// Whether a Digest Authorization header answers digestChallenge(realm, nonce) with the password.
inline bool digestProves(const std::string& header, const std::string& method, const std::string& user, const std::string& realm,
    const std::string& password, const std::string& nonce)
{
    if (header.rfind("Digest ", 0) != 0)
        return false;
    auto fields = digestFields(header);
    std::string ha1 = md5String(user + ":" + realm + ":" + password);
    std::string ha2 = md5String(method + ":" + fields["uri"]);
    std::string expected = md5String(ha1 + ":" + nonce + ":" + fields["nc"] + ":" + fields["cnonce"] + ":" + fields["qop"] + ":" + ha2);
    return fields["username"] == user && fields["nonce"] == nonce && fields["response"] == expected;
}
