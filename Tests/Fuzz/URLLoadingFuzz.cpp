// The URL loading framework's readers of outside input. The first byte picks one:
//  0: a response through every response serializer with a type and status the next bytes pick
//     (JSON, property list, XML, pictures): no crash, and an object never comes with a refused
//     content type;
//  1: a multipart body of the fuzzed fields and parts, read back in fuzzed read sizes by a strict
//     parser: the bytes equal one big read, the length equals Content-Length, every part comes
//     back with its name and body;
//  2: DER certificates fed to the security policy as pins and as a server chain.
#include "Libraries/URLLoading/ULMultipartFormData.h"
#include "Libraries/URLLoading/ULSecurityPolicy.h"
#include "Libraries/URLLoading/ULURLResponseSerialization.h"
#include "Platform/Net/NSURLError.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

void responses(const uint8_t* bytes, size_t size)
{
    if (size < 2)
        return;
    static const char* types[] = { "application/json", "text/json; charset=utf-16", "application/x-plist", "text/xml", "image/png",
        "image/jpeg", "image/gif", "text/html", "" };
    static const long statuses[] = { 200, 204, 404, 500 };
    std::string type = types[bytes[0] % std::size(types)];
    long status = statuses[bytes[1] % std::size(statuses)];
    std::vector<std::pair<std::string, std::string>> headers;
    if (!type.empty())
        headers.emplace_back("Content-Type", type);
    NSHTTPURLResponse response("http://fuzz.test/", status, headers);
    Data body(bytes + 2, size - 2);
    std::vector<std::shared_ptr<ULHTTPResponseSerializer>> serializers { ULHTTPResponseSerializer::serializer(), ULJSONResponseSerializer::serializer(),
        ULPropertyListResponseSerializer::serializer(), ULXMLParserResponseSerializer::serializer(), ULImageResponseSerializer::serializer() };
    serializers.push_back(ULCompoundResponseSerializer::compoundSerializerWithResponseSerializers(serializers));
    for (size_t i = 0; i < serializers.size(); ++i) {
        std::optional<Error> error;
        ULResponseObject object = serializers[i]->responseObjectForResponse(response, body, error);
        if (auto parser = object.objectAs<ULXMLParser>())
            (void)parser->parse();
        // The decoding serializers never decode a body whose type they refused.
        bool decoding = i >= 1 && i <= 4;
        if (decoding && !object.isNil() && error)
            check(!(error->code == NSURLErrorCannotDecodeContentData && !error->userInfo.find(NSUnderlyingErrorKey)));
    }
}

std::string readAll(NSInputStream& stream, const uint8_t* sizes, size_t count)
{
    std::string out;
    std::vector<uint8_t> buffer(300);
    stream.open();
    for (size_t i = 0;; ++i) {
        size_t want = count ? size_t(sizes[i % count]) % 257 + 1 : 4096;
        long n = stream.read(buffer.data(), std::min(want, buffer.size()));
        if (n <= 0)
            break;
        out.append(reinterpret_cast<char*>(buffer.data()), size_t(n));
    }
    stream.close();
    return out;
}

void multipart(const uint8_t* bytes, size_t size)
{
    // Parts: [name length][body length][name][body], repeated.
    ULStreamingMultipartFormData form(NSURLRequest("http://fuzz.test/"), 4);
    std::vector<std::pair<std::string, std::string>> parts;
    size_t at = 0;
    while (at + 2 <= size && parts.size() < 8) {
        size_t nameLength = bytes[at] % 16, bodyLength = bytes[at + 1];
        at += 2;
        if (at + nameLength + bodyLength > size)
            break;
        std::string name(reinterpret_cast<const char*>(bytes + at), nameLength);
        std::string body(reinterpret_cast<const char*>(bytes + at + nameLength), bodyLength);
        at += nameLength + bodyLength;
        form.appendPartWithFileData(Data::fromString(body), name, "f.bin", "application/octet-stream");
        parts.emplace_back(name, body);
    }
    NSURLRequest request = form.requestByFinalizingMultipartFormData();
    if (parts.empty()) {
        check(!request.HTTPBodyStream());
        return;
    }
    auto stream = form.bodyStream();
    auto copy = stream->copy();
    std::string whole = readAll(*stream, nullptr, 0);
    std::string pieces = readAll(*copy, bytes + at, size - at);
    check(whole == pieces);
    check(std::to_string(whole.size()) == request.valueForHTTPHeaderField("Content-Length"));
    // A strict reading: each part between its delimiters, one header block, the body as given.
    const std::string delimiter = "\r\n--" + form.boundary();
    check(whole.rfind("--" + form.boundary() + "\r\n", 0) == 0);
    check(whole.size() >= delimiter.size() + 4 && whole.compare(whole.size() - delimiter.size() - 4, std::string::npos, delimiter + "--\r\n") == 0);
    size_t cursor = form.boundary().size() + 4;
    for (auto& [name, body] : parts) {
        size_t headEnd = whole.find("\r\n\r\n", cursor);
        check(headEnd != std::string::npos);
        std::string head = whole.substr(cursor, headEnd - cursor);
        check(head.find("name=\"" + ULQuotedDispositionValue(name) + "\"") != std::string::npos);
        check(head.find('\n') == head.find("\r\n") + 1);
        size_t bodyStart = headEnd + 4;
        check(whole.compare(bodyStart, body.size(), body) == 0);
        cursor = bodyStart + body.size();
        check(whole.compare(cursor, delimiter.size(), delimiter) == 0);
        cursor += delimiter.size() + 2;
    }
}

void certificates(const uint8_t* bytes, size_t size)
{
    // Pieces split at each 0xFF 0x00 pair: the first half pins, the rest a chain.
    std::vector<Data> pieces;
    size_t start = 0;
    for (size_t i = 0; i + 1 < size; ++i)
        if (bytes[i] == 0xFF && bytes[i + 1] == 0x00) {
            pieces.emplace_back(bytes + start, i - start);
            start = i + 2;
        }
    pieces.emplace_back(bytes + start, size - start);
    size_t half = pieces.size() / 2;
    std::vector<Data> pins(pieces.begin(), pieces.begin() + long(half)), chain(pieces.begin() + long(half), pieces.end());
    for (auto mode : { ULSSLPinningModeNone, ULSSLPinningModePublicKey, ULSSLPinningModeCertificate }) {
        auto policy = ULSecurityPolicy::defaultPolicy();
        policy->setSSLPinningMode(mode);
        policy->setPinnedCertificates(pins);
        policy->setAllowInvalidCertificates(true);
        policy->setValidatesDomainName(true);
        (void)policy->evaluateServerTrust(SecTrust(chain, "fuzz.test"), std::string("fuzz.test"));
        policy->setValidatesCertificateChain(false);
        (void)policy->evaluateServerTrust(SecTrust(chain, ""), std::nullopt);
    }
    for (auto& piece : pieces) {
        (void)SecCertificateCopySubjectSummary(piece);
        (void)SecCertificateCopyPublicKey(piece);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    switch (data[0] % 3) {
    case 0:
        responses(data + 1, size - 1);
        break;
    case 1:
        multipart(data + 1, size - 1);
        break;
    default:
        certificates(data + 1, size - 1);
        break;
    }
    return 0;
}
