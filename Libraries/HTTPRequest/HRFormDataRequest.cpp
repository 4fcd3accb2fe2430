#include "Libraries/HTTPRequest/HRFormDataRequest.h"

#include "Platform/Foundation/NSFileManager.h"
#include "Platform/Foundation/NSPathUtilities.h"
#include "Platform/Foundation/NSString.h"
#include "Platform/Foundation/NSUUID.h"

#include <cstdio>
#include <fstream>

namespace {

std::string charsetName(unsigned long encoding)
{
    switch (encoding) {
    case 1:
        return "us-ascii";
    case 5:
        return "iso-8859-1";
    case 10:
        return "utf-16";
    case 12:
        return "windows-1252";
    default:
        return "utf-8";
    }
}

// UTF-8 text in the request's encoding; nullopt when a character has no place there.
std::optional<std::string> convert(const std::string& text, unsigned long encoding)
{
    if (encoding == 1) {
        for (unsigned char c : text)
            if (c >= 0x80)
                return std::nullopt;
        return text;
    }
    if (encoding != 5)
        return text;
    std::string out;
    for (size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
        } else if ((c & 0xE0) == 0xC0 && i + 1 < text.size()) {
            unsigned code = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
            if (code > 0xFF)
                return std::nullopt;
            out.push_back(static_cast<char>(code));
            i += 2;
        } else {
            return std::nullopt;
        }
    }
    return out;
}

// A quote, CR or LF would end the header's quoted text and let a name write headers of its own.
std::string quotedText(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '"')
            out += "%22";
        else if (c == '\r')
            out += "%0D";
        else if (c == '\n')
            out += "%0A";
        else
            out.push_back(c);
    }
    return out;
}

bool holds(const std::string& haystack, const std::string& needle) { return haystack.find(needle) != std::string::npos; }

} // namespace

std::shared_ptr<HRFormDataRequest> HRFormDataRequest::requestWithURL(const std::optional<NSURL>& url)
{
    auto request = std::make_shared<HRFormDataRequest>(Private {}, url);
    request->setDownloadCache(defaultCache());
    return request;
}

HRFormDataRequest::HRFormDataRequest(Private p, std::optional<NSURL> url) : HRHTTPRequest(p, std::move(url)) { }

std::shared_ptr<HRHTTPRequest> HRFormDataRequest::copy() const
{
    auto r = requestWithURL(url());
    copyPropertiesTo(*r);
    std::lock_guard lock(_formLock);
    r->_postData = _postData;
    r->_fileData = _fileData;
    r->_postFormat = _postFormat;
    r->_stringEncoding = _stringEncoding;
    return r;
}

// MARK: Collecting

void HRFormDataRequest::addPostValue(const std::string& value, const std::string& key)
{
    std::lock_guard lock(_formLock);
    if (!_postData)
        _postData.emplace();
    _postData->push_back({ value, key });
}

void HRFormDataRequest::addPostValue(double value, const std::string& key)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.16g", value);
    addPostValue(std::string(text), key);
}

void HRFormDataRequest::setPostValue(const std::string& value, const std::string& key)
{
    {
        std::lock_guard lock(_formLock);
        if (_postData)
            std::erase_if(*_postData, [&](const PostValue& v) { return v.key == key; });
    }
    addPostValue(value, key);
}

void HRFormDataRequest::addFile(const std::string& path, const std::optional<std::string>& fileName,
    const std::optional<std::string>& contentType, const std::string& key)
{
    {
        std::lock_guard lock(_formLock);
        if (!_fileData)
            _fileData.emplace();
    }
    bool directory = false;
    if (!NSFileManager::defaultManager()->fileExistsAtPath(path, &directory) || directory)
        failWithError(HRMakeError(HRInternalErrorWhileBuildingRequestType, stringWithFormat("No file exists at %@", path)));
    FileEntry entry;
    entry.data = path;
    entry.fileName = fileName ? fileName : std::optional<std::string>(lastPathComponent(path));
    entry.contentType = contentType ? contentType : mimeTypeForFileAtPath(path);
    entry.key = key;
    std::lock_guard lock(_formLock);
    _fileData->push_back(std::move(entry));
}

void HRFormDataRequest::setFile(const std::string& path, const std::optional<std::string>& fileName,
    const std::optional<std::string>& contentType, const std::string& key)
{
    {
        std::lock_guard lock(_formLock);
        if (_fileData)
            std::erase_if(*_fileData, [&](const FileEntry& f) { return f.key == key; });
    }
    addFile(path, fileName, contentType, key);
}

void HRFormDataRequest::addData(const Data& data, const std::optional<std::string>& fileName,
    const std::optional<std::string>& contentType, const std::string& key)
{
    std::lock_guard lock(_formLock);
    if (!_fileData)
        _fileData.emplace();
    _fileData->push_back({ data, contentType.value_or("application/octet-stream"), fileName, key });
}

void HRFormDataRequest::setData(const Data& data, const std::optional<std::string>& fileName,
    const std::optional<std::string>& contentType, const std::string& key)
{
    {
        std::lock_guard lock(_formLock);
        if (_fileData)
            std::erase_if(*_fileData, [&](const FileEntry& f) { return f.key == key; });
    }
    addData(data, fileName, contentType, key);
}

std::vector<HRFormDataRequest::PostValue> HRFormDataRequest::postData() const
{
    std::lock_guard lock(_formLock);
    return _postData.value_or(std::vector<PostValue> {});
}

std::vector<HRFormDataRequest::FileEntry> HRFormDataRequest::fileData() const
{
    std::lock_guard lock(_formLock);
    return _fileData.value_or(std::vector<FileEntry> {});
}

int HRFormDataRequest::postFormat() const
{
    std::lock_guard lock(_formLock);
    return _postFormat;
}

void HRFormDataRequest::setPostFormat(int format)
{
    std::lock_guard lock(_formLock);
    _postFormat = format;
}

unsigned long HRFormDataRequest::stringEncoding() const
{
    std::lock_guard lock(_formLock);
    return _stringEncoding;
}

void HRFormDataRequest::setStringEncoding(unsigned long encoding)
{
    std::lock_guard lock(_formLock);
    _stringEncoding = encoding;
}

std::string HRFormDataRequest::boundary() const
{
    std::lock_guard lock(_formLock);
    return _boundary;
}

// MARK: Building the body

void HRFormDataRequest::buildPostBody()
{
    if (haveBuiltPostBody())
        return;
    bool values, files;
    {
        std::lock_guard lock(_formLock);
        values = _postData.has_value();
        files = _fileData.has_value();
    }
    if (!values && !files) {
        HRHTTPRequest::buildPostBody();
        return;
    }
    if (!fileData().empty())
        setShouldStreamPostDataFromDisk(true);
    if (postFormat() == HRURLEncodedPostFormat)
        buildURLEncodedPostBody();
    else
        buildMultipartFormDataPostBody();
    HRHTTPRequest::buildPostBody();
}

void HRFormDataRequest::buildURLEncodedPostBody()
{
    if (!fileData().empty()) {
        setPostFormat(HRMultipartFormDataPostFormat);
        buildMultipartFormDataPostBody();
        return;
    }
    addRequestHeader("Content-Type", "application/x-www-form-urlencoded; charset=" + charsetName(stringEncoding()));
    auto values = postData();
    for (size_t i = 0; i < values.size(); ++i)
        appendPostString(encodeURL(values[i].key) + "=" + encodeURL(values[i].value) + (i + 1 < values.size() ? "&" : ""));
}

void HRFormDataRequest::buildMultipartFormDataPostBody()
{
    // The fixed boundary unless a part holds it: such a part would cut the body apart.
    std::string boundary = defaultBoundary;
    while (!writeMultipartBody(boundary)) {
        discardPostBody();
        boundary = std::string(defaultBoundary) + "-" + NSUUID().UUIDString();
    }
}

bool HRFormDataRequest::writeMultipartBody(const std::string& boundary)
{
    auto values = postData();
    auto files = fileData();
    for (auto& v : values)
        if (holds(v.value, boundary) || holds(v.key, boundary))
            return false;
    for (auto& f : files) {
        if (holds(f.key, boundary) || holds(f.fileName.value_or(""), boundary) || holds(f.contentType.value_or(""), boundary))
            return false;
        if (auto* data = std::get_if<Data>(&f.data); data && holds(data->toString(), boundary))
            return false;
    }
    {
        std::lock_guard lock(_formLock);
        _boundary = boundary;
    }
    addRequestHeader("Content-Type", "multipart/form-data; charset=" + charsetName(stringEncoding()) + "; boundary=" + boundary);
    std::string separator = "\r\n--" + boundary + "\r\n";
    appendPostString("--" + boundary + "\r\n");
    for (size_t i = 0; i < values.size(); ++i) {
        appendPostString("Content-Disposition: form-data; name=\"" + quotedText(values[i].key) + "\"\r\n\r\n");
        appendPostString(values[i].value);
        if (i + 1 < values.size() || !files.empty())
            appendPostString(separator);
    }
    for (size_t i = 0; i < files.size(); ++i) {
        const auto& f = files[i];
        appendPostString("Content-Disposition: form-data; name=\"" + quotedText(f.key) + "\"; filename=\""
            + quotedText(f.fileName.value_or("")) + "\"\r\n");
        appendPostString("Content-Type: " + f.contentType.value_or("application/octet-stream") + "\r\n\r\n");
        if (auto* path = std::get_if<std::string>(&f.data)) {
            if (!appendFileScanning(*path, boundary))
                return false;
        } else {
            appendPostData(std::get<Data>(f.data));
        }
        if (i + 1 < files.size())
            appendPostString(separator);
    }
    appendPostString("\r\n--" + boundary + "--\r\n");
    return true;
}

// Copies a file into the body in 256 KiB chunks, looking for the boundary across chunk edges.
bool HRFormDataRequest::appendFileScanning(const std::string& path, const std::string& boundary)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return true;
    std::vector<char> buffer(262144);
    std::string tail;
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        auto n = static_cast<size_t>(in.gcount());
        if (n == 0)
            break;
        std::string_view chunk(buffer.data(), n);
        std::string window = tail + std::string(chunk.substr(0, std::min(n, boundary.size())));
        if (window.find(boundary) != std::string::npos || chunk.find(boundary) != std::string_view::npos)
            return false;
        size_t keep = std::min(n, boundary.size() - 1);
        tail.assign(chunk.substr(n - keep));
        appendPostData(Data(reinterpret_cast<const uint8_t*>(buffer.data()), n));
    }
    return true;
}

void HRFormDataRequest::appendPostString(const std::string& string)
{
    if (auto bytes = convert(string, stringEncoding()))
        appendPostData(Data::fromString(*bytes));
}

std::string HRFormDataRequest::encodeURL(const std::string& string) const
{
    auto bytes = convert(string, stringEncoding());
    if (!bytes)
        return "";
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : *bytes) {
        if (std::isalnum(c) && c < 0x80)
            out.push_back(static_cast<char>(c));
        else if (c == '-' || c == '.' || c == '_')
            out.push_back(static_cast<char>(c));
        else
            out += { '%', hex[c >> 4], hex[c & 15] };
    }
    return out;
}
