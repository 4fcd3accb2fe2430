/*
 * Collects form fields, files and data blocks, then turns them into a URL-encoded or multipart
 * request body. The add and set methods fill two lists under one lock, and building works on
 * copies of those lists. buildPostBody chooses the format and hands over to the base class last,
 * when the content is complete. A multipart body is written either as bytes or as a list of parts
 * that refers to files where they lie, and it is begun again with another boundary if a part
 * contains the current one.
 */
#include "Libraries/HTTPRequest/HRFormDataRequest.h"

#include "Libraries/HTTPRequest/HRPostBodyParts.h"
#include "Platform/Foundation/NSFileManager.h"
#include "Platform/Foundation/NSPathUtilities.h"
#include "Platform/Foundation/NSString.h"
#include "Platform/Foundation/NSUUID.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <unistd.h>

namespace {

// The name goes into the Content-Type header, so it must describe the bytes that convert produces.
// Numbers not listed are announced as utf-8.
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
    // One byte from 0x80 up rejects the whole string; nothing is replaced or dropped from it.
    if (encoding == 1) {
        for (unsigned char c : text)
            if (c >= 0x80)
                return std::nullopt;
        return text;
    }
    if (encoding != 5)
        return text;
    std::string out;
    // Only one- and two-byte UTF-8 sequences can fit in a single byte here. "é" is C3 A9, so 3 *
    // 64 + 41 gives 233, the byte E9. A sequence such as C4 80 gives 256 and is refused, as are
    // longer ones like the euro sign.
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

// Reads a file in 256 KiB chunks (they stay in the cache while scanned), looking for the boundary
// across chunk edges, and hands each chunk on when asked; its length, or nullopt when it holds
// the boundary. A missing file reads as empty.
std::optional<uint64_t> scanFile(const std::string& path, const std::string& boundary,
    const std::function<void(const char*, size_t)>& each)
{
    // The boundary must not be empty, because its size less one is used below as an unsigned
    // count.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    std::vector<char> buffer(1 << 18);
    std::string tail;
    uint64_t length = 0;
    std::optional<uint64_t> result;
    for (;;) {
        ssize_t got = ::read(fd, buffer.data(), buffer.size());
        // A read interrupted by a signal has delivered nothing and is simply tried again.
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            result = length;
            break;
        }
        auto n = static_cast<size_t>(got);
        std::string_view chunk(buffer.data(), n);
        // Joins the end of the previous chunk to the start of this one, to find a boundary split
        // between them. With a boundary of 10 bytes the tail holds up to 9, so a match that began
        // in the last chunk is still seen whole.
        std::string window = tail + std::string(chunk.substr(0, std::min(n, boundary.size())));
        // Leaves result empty, which tells the caller that the boundary was found. This chunk is
        // not handed on, but earlier ones may have been, so the caller has to throw away what it
        // has written.
        if (window.find(boundary) != std::string::npos || chunk.find(boundary) != std::string_view::npos)
            break;
        size_t keep = std::min(n, boundary.size() - 1);
        tail.assign(chunk.substr(n - keep));
        if (each)
            each(buffer.data(), n);
        length += n;
    }
    ::close(fd);
    return result;
}

} // namespace

std::shared_ptr<HRFormDataRequest> HRFormDataRequest::requestWithURL(const std::optional<NSURL>& url)
{
    auto request = std::make_shared<HRFormDataRequest>(Private {}, url);
    request->setDownloadCache(defaultCache());
    return request;
}

HRFormDataRequest::HRFormDataRequest(Private p, std::optional<NSURL> url) : HRHTTPRequest(p, std::move(url)) { }

// The copy takes over the fields, files, format and encoding but not the boundary, which is chosen
// anew when its own body is built. The lock taken is this object's; the new request has not been
// returned to anyone yet.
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
    // The optional records that a value was added at all, and buildPostBody uses that to tell a
    // form from a plain request. Adding the same key twice keeps both values, in order.
    if (!_postData)
        _postData.emplace();
    _postData->push_back({ value, key });
}

void HRFormDataRequest::addPostValue(double value, const std::string& key)
{
    char text[64];
    // Sixteen digits keep common decimals short: 0.1 is sent as "0.1" where seventeen would give
    // 0.10000000000000001, and 3.0 is sent as "3".
    std::snprintf(text, sizeof text, "%.16g", value);
    addPostValue(std::string(text), key);
}

// Removes every value with this key and appends the new one, so a replaced field moves to the end
// of the form.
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
        // The list is made here so that the push_back at the end can dereference it.
        if (!_fileData)
            _fileData.emplace();
    }
    // The disk check and failWithError run with the lock released, so callbacks or slow storage do
    // not hold up other users of the form. A directory is refused just like a missing file.
    bool directory = false;
    if (!NSFileManager::defaultManager()->fileExistsAtPath(path, &directory) || directory)
        failWithError(HRMakeError(HRInternalErrorWhileBuildingRequestType, stringWithFormat("No file exists at %@", path)));
    FileEntry entry;
    entry.data = path;
    // A path ending in "photos/a.png" is offered to the server as "a.png" unless the caller gives
    // a name; a missing content type is worked out from the path.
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
    // Unlike a file, a data block has no path to take a name from, so without one the part is sent
    // with an empty filename.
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

// Returns a copy, so the body can be built from a steady list while other threads go on adding
// values.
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
    // Once the body is built, further calls do nothing; building twice would append the fields a
    // second time.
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
    // Data blocks count here as well as files, since both are kept in the same list. This has to
    // come before the multipart builder, which reads the setting to decide whether it may send
    // from parts.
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
    // A URL-encoded body has no place for files, so one file or data block switches the request to
    // multipart. The format is stored as well, so postFormat() reports what was really built.
    if (!fileData().empty()) {
        setPostFormat(HRMultipartFormDataPostFormat);
        buildMultipartFormDataPostBody();
        return;
    }
    addRequestHeader("Content-Type", "application/x-www-form-urlencoded; charset=" + charsetName(stringEncoding()));
    auto values = postData();
    // Fields a = "1 2" and b = "x" give "a=1%202&b=x"; the ampersand is added between pairs and
    // not after the last.
    for (size_t i = 0; i < values.size(); ++i)
        appendPostString(encodeURL(values[i].key) + "=" + encodeURL(values[i].value) + (i + 1 < values.size() ? "&" : ""));
}

void HRFormDataRequest::buildMultipartFormDataPostBody()
{
    // Files and data are sent from where they are; a body file is built only for a body that is
    // sent compressed (deflated from that file) or that goes on one the caller set up.
    bool fromParts = shouldStreamPostDataFromDisk() && !shouldCompressRequestBody() && postBodyFilePath().empty();
    // The fixed boundary unless a part holds it: such a part would cut the body apart.
    std::string boundary = defaultBoundary;
    // Every try starts from an empty list of parts or a discarded body, so nothing from a failed
    // try is sent. The new boundary adds a UUID to the default, and a part that holds only the
    // default one no longer clashes with it.
    for (;;) {
        auto parts = fromParts ? std::make_shared<HRPostBodyParts>() : nullptr;
        if (writeMultipartBody(boundary, parts.get())) {
            if (parts)
                setPostBodyParts(std::move(parts));
            return;
        }
        if (!parts)
            discardPostBody();
        boundary = std::string(defaultBoundary) + "-" + NSUUID().UUIDString();
    }
}

// Writes the whole body for one boundary and returns false as soon as a part is found to hold it.
// Names, values and data blocks are checked before anything is written, but files are scanned only
// on their turn, so a false result can leave a partial body for the caller to drop.
bool HRFormDataRequest::writeMultipartBody(const std::string& boundary, HRPostBodyParts* parts)
{
    auto values = postData();
    auto files = fileData();
    for (auto& v : values)
        if (holds(v.value, boundary) || holds(v.key, boundary))
            return false;
    for (auto& f : files) {
        if (holds(f.key, boundary) || holds(f.fileName.value_or(""), boundary) || holds(f.contentType.value_or(""), boundary))
            return false;
        if (auto* data = std::get_if<Data>(&f.data); data && data->stringView().find(boundary) != std::string_view::npos)
            return false;
    }
    {
        // Recorded on each try, so after a successful one boundary() matches the body that was
        // written.
        std::lock_guard lock(_formLock);
        _boundary = boundary;
    }
    addRequestHeader("Content-Type", "multipart/form-data; charset=" + charsetName(stringEncoding()) + "; boundary=" + boundary);
    // The one place that chooses where bytes go: the list of parts if there is one, otherwise the
    // request's body.
    auto append = [&](const Data& data) {
        if (parts)
            parts->appendBytes(data.bytes(), data.length());
        else
            appendPostData(data);
    };
    auto text = [&](const std::string& string) {
        if (auto bytes = convert(string, stringEncoding()))
            append(Data::fromString(*bytes));
    };
    // The line break in front belongs to the delimiter and not to the part before it, so values
    // and files are not lengthened by it. The first boundary needs none because nothing comes
    // before it.
    std::string separator = "\r\n--" + boundary + "\r\n";
    text("--" + boundary + "\r\n");
    for (size_t i = 0; i < values.size(); ++i) {
        text("Content-Disposition: form-data; name=\"" + quotedText(values[i].key) + "\"\r\n\r\n");
        text(values[i].value);
        // The last value is followed by a separator only when files come next. Two values and one
        // file give opening, value, separator, value, separator, file, closing.
        if (i + 1 < values.size() || !files.empty())
            text(separator);
    }
    for (size_t i = 0; i < files.size(); ++i) {
        const auto& f = files[i];
        text("Content-Disposition: form-data; name=\"" + quotedText(f.key) + "\"; filename=\"" + quotedText(f.fileName.value_or(""))
            + "\"\r\n");
        text("Content-Type: " + f.contentType.value_or("application/octet-stream") + "\r\n\r\n");
        if (auto* path = std::get_if<std::string>(&f.data)) {
            // Read here for the boundary and its length; copied only into a body file.
            std::function<void(const char*, size_t)> copy;
            // Stays empty when parts are used, and scanFile then only searches and counts.
            if (!parts)
                copy = [&](const char* bytes, size_t n) { appendPostData(Data(bytes, n)); };
            auto length = scanFile(*path, boundary, copy);
            // This tests whether there is a length, not whether it is zero: an empty file has
            // length 0 and is accepted, while nullopt means the boundary was found in it.
            if (!length)
                return false;
            // Only the path and the length just counted are stored, so the file has to stay in
            // place and unchanged until the request is sent.
            if (parts)
                parts->appendFile(*path, *length);
        } else {
            append(std::get<Data>(f.data));
        }
        if (i + 1 < files.size())
            text(separator);
    }
    // The two dashes after the boundary mark the end of the body, so this line is written once
    // even when the form has no files.
    text("\r\n--" + boundary + "--\r\n");
    return true;
}

void HRFormDataRequest::appendPostString(const std::string& string)
{
    // Text from encodeURL is plain ASCII by now, so this second conversion leaves it as it is.
    if (auto bytes = convert(string, stringEncoding()))
        appendPostData(Data::fromString(*bytes));
}

// Converts before escaping, so the escapes describe bytes in the chosen encoding: "é" becomes
// "%E9" in iso-8859-1 and "%C3%A9" in utf-8. Text that cannot be converted gives an empty string.
std::string HRFormDataRequest::encodeURL(const std::string& string) const
{
    auto bytes = convert(string, stringEncoding());
    if (!bytes)
        return "";
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : *bytes) {
        // isalnum depends on the locale and may accept bytes above 0x7F, so the range test makes
        // sure those are escaped.
        if (std::isalnum(c) && c < 0x80)
            out.push_back(static_cast<char>(c));
        else if (c == '-' || c == '.' || c == '_')
            out.push_back(static_cast<char>(c));
        else
            out += { '%', hex[c >> 4], hex[c & 15] };
    }
    return out;
}
