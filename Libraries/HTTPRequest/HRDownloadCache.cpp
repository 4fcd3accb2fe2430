/*
 * Stores HTTP responses as pairs of files and decides when a later request may be answered from
 * them. Both names come from the MD5 of the URL, so a lookup is a check for two file names, in the
 * session store first and then the permanent one. Storing filters the headers, works out an expiry
 * and writes the body before the headers; a policy check goes from the request's policy bits to
 * the stored validators and expiry. Until a storage path is set, lookups find nothing and stores
 * return early. Methods call one another with the lock held, so it has to be recursive.
 */
#include "Libraries/HTTPRequest/HRDownloadCache.h"

#include "Platform/Foundation/Digest.h"
#include "Platform/Foundation/NSException.h"
#include "Platform/Foundation/NSFileManager.h"
#include "Platform/Foundation/NSPathUtilities.h"
#include "Platform/Foundation/NSPropertyListSerialization.h"
#include "Platform/Foundation/NSString.h"
#include "Platform/Foundation/NSUUID.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <strings.h>

namespace {

// These two keys are added to the stored headers by the cache itself; they share the dictionary
// with the server's own header names.
constexpr const char* expiresKey = "X-HRHTTPRequest-Expires";
constexpr const char* statusKey = "X-HRHTTPRequest-Response-Status-Code";

std::string lower(std::string text)
{
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a plain char can hold for bytes from 0x80 up.
    for (auto& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Gives nullopt both when no response headers have arrived and when the named one is absent, so
// callers treat the two cases alike.
std::optional<std::string> header(const std::shared_ptr<HRHTTPRequest>& request, const std::string& name)
{
    const auto& headers = request->responseHeaders();
    if (!headers)
        return std::nullopt;
    auto it = headers->find(name);
    return it == headers->end() ? std::nullopt : std::optional(it->second);
}

// Turns a property list value into header text: a status stored as the integer 200 becomes "200".
// Values that are not a string, integer or real become an empty string.
std::string stringOf(const Value& value)
{
    if (auto s = value.string())
        return *s;
    if (auto i = value.integer())
        return std::to_string(*i);
    if (auto r = value.real()) {
        char text[64];
        // Seventeen significant digits are enough for a double to be read back as the same value,
        // so an expiry loses nothing as text.
        std::snprintf(text, sizeof text, "%.17g", *r);
        return text;
    }
    return {};
}

// Written beside the target and renamed over it, so a reader sees the old file or the new one.
bool writeAtomically(const std::string& path, const Data& data)
{
    auto fm = NSFileManager::defaultManager();
    // The UUID gives each writer a temporary file of its own, so two writes to one target cannot
    // mix their bytes. It sits in the target's directory because rename cannot cross file systems.
    std::string temporary = path + "." + NSUUID().UUIDString() + ".partial";
    if (!fm->createFileAtPath(temporary, data).ok())
        return false;
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        (void)fm->removeItemAtPath(temporary);
        return false;
    }
    return true;
}

// Does for a body already in a file what writeAtomically does for bytes in memory: the slow copy
// goes to the temporary name, and the target changes only at the rename.
bool copyAtomically(const std::string& source, const std::string& path)
{
    auto fm = NSFileManager::defaultManager();
    std::string temporary = path + "." + NSUUID().UUIDString() + ".partial";
    if (!fm->copyItemAtPath(source, temporary).ok()) {
        (void)fm->removeItemAtPath(temporary);
        return false;
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        (void)fm->removeItemAtPath(temporary);
        return false;
    }
    return true;
}

} // namespace

HRDownloadCache::HRDownloadCache() = default;

HRDownloadCache* HRDownloadCache::sharedCache()
{
    // A function-local static is initialised once even when several threads arrive together. If no
    // Caches directory is reported, the cache is still returned but has no storage path, so it
    // holds nothing.
    static auto* cache = [] {
        auto* c = new HRDownloadCache();
        auto caches = NSSearchPathForDirectoriesInDomains(NSCachesDirectory, NSUserDomainMask, true);
        if (!caches.empty())
            c->setStoragePath(stringByAppendingPathComponent(caches[0], "HRHTTPRequestCache"));
        return c;
    }();
    return cache;
}

std::optional<std::string> HRDownloadCache::storagePath() const
{
    std::lock_guard lock(_accessLock);
    return _storagePath;
}

void HRDownloadCache::setStoragePath(const std::string& path)
{
    std::lock_guard lock(_accessLock);
    // Empties the session store of the old path while _storagePath still names it; after the next
    // line that directory could no longer be found from here. On the first call there is no path
    // and this does nothing.
    clearCachedResponsesForStoragePolicy(0);
    _storagePath = path;
    auto fm = NSFileManager::defaultManager();
    // The parent comes first in the list, then the two stores inside it. A directory that already
    // exists is kept with its contents.
    for (const auto& directory : { path, stringByAppendingPathComponent(path, "SessionStore"), stringByAppendingPathComponent(path, "PermanentStore") }) {
        bool isDirectory = false;
        if (fm->fileExistsAtPath(directory, &isDirectory)) {
            if (!isDirectory)
                throw NSException("FileExistsAtCachePath",
                    stringWithFormat("Cannot create a directory for the cache at '%@', because a file already exists", directory));
            continue;
        }
        (void)fm->createDirectoryAtPath(directory, true);
        // The result of the creation is judged by looking at the disk again, so a directory made
        // meanwhile by someone else counts as success.
        if (!fm->fileExistsAtPath(directory, &isDirectory) || !isDirectory)
            throw NSException("FailedToCreateCacheDirectory", stringWithFormat("Failed to create a directory for the cache at '%@'", directory));
    }
    // Session entries left in the new path by an earlier run are dropped here, while the permanent
    // store is left alone.
    clearCachedResponsesForStoragePolicy(0);
}

int HRDownloadCache::defaultCachePolicy() const
{
    std::lock_guard lock(_accessLock);
    return _defaultCachePolicy;
}

void HRDownloadCache::setDefaultCachePolicy(int policy)
{
    std::lock_guard lock(_accessLock);
    // A policy of 0 has no bits set, so canUseCachedDataForRequest would fall through its tests
    // and refuse the cache; the default is therefore kept non-zero.
    _defaultCachePolicy = policy == 0 ? HRAskServerIfModifiedWhenStaleCachePolicy : policy;
}

// MARK: Names and paths

std::string HRDownloadCache::keyForURL(const NSURL& url)
{
    // One trailing slash is dropped before hashing, so URLs ending in "/a/" and "/a" share an
    // entry. Changing this text or the hash would orphan the entries already on disk.
    std::string text = url.absoluteString();
    if (!text.empty() && text.back() == '/')
        text.pop_back();
    auto digest = md5Digest(text);
    std::string key;
    // Room for two hex digits and the terminating null. Zero padding turns the byte 0x0A into
    // "0A", so the 16-byte digest always gives 32 characters.
    char hex[3];
    for (size_t i = 0; i < digest.length(); ++i) {
        std::snprintf(hex, sizeof hex, "%02X", digest.bytes()[i]);
        key += hex;
    }
    return key;
}

std::string HRDownloadCache::dataFileName(const NSURL& url)
{
    // The extension comes from the server's URL: only a short run of letters and digits may
    // become part of a file name (a decoded "%0A" or "/" may not, nor a name too long to store).
    std::string extension = pathExtension(url.path());
    bool usable = !extension.empty() && extension.size() <= 16
        && std::all_of(extension.begin(), extension.end(),
            [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
    // A path ending in "report.pdf" gives the key plus ".pdf"; a path with no usable extension
    // gives the key plus ".html". The data file name thus depends on the URL alone, not on the
    // response's content type.
    return keyForURL(url) + "." + (usable ? extension : "html");
}

std::string HRDownloadCache::headersFileName(const NSURL& url) { return keyForURL(url) + ".cachedheaders"; }

// Finds an existing file, and the session store wins when both stores hold the name. The answer is
// a path, not an open file, so it can go out of date once the lock is released.
std::optional<std::string> HRDownloadCache::pathToFile(const std::string& fileName) const
{
    std::lock_guard lock(_accessLock);
    if (!_storagePath)
        return std::nullopt;
    auto fm = NSFileManager::defaultManager();
    for (const char* store : { "SessionStore", "PermanentStore" }) {
        auto path = stringByAppendingPathComponent(stringByAppendingPathComponent(*_storagePath, store), fileName);
        if (fm->fileExistsAtPath(path))
            return path;
    }
    return std::nullopt;
}

std::optional<std::string> HRDownloadCache::pathToCachedResponseDataForURL(const NSURL& url) { return pathToFile(dataFileName(url)); }

std::optional<std::string> HRDownloadCache::pathToCachedResponseHeadersForURL(const NSURL& url) { return pathToFile(headersFileName(url)); }

// Tells where a body would be written, whether or not a file is there yet; pathToFile, in
// contrast, reports only existing files. A storage policy of 0 selects the session store and other
// values the permanent one.
std::optional<std::string> HRDownloadCache::pathToStoreCachedResponseDataForRequest(const std::shared_ptr<HRHTTPRequest>& request)
{
    std::lock_guard lock(_accessLock);
    if (!_storagePath || !request->url())
        return std::nullopt;
    const char* store = request->cacheStoragePolicy() == 0 ? "SessionStore" : "PermanentStore";
    return stringByAppendingPathComponent(stringByAppendingPathComponent(*_storagePath, store), dataFileName(*request->url()));
}

std::optional<std::string> HRDownloadCache::pathToStoreCachedResponseHeadersForRequest(const std::shared_ptr<HRHTTPRequest>& request)
{
    std::lock_guard lock(_accessLock);
    if (!_storagePath || !request->url())
        return std::nullopt;
    const char* store = request->cacheStoragePolicy() == 0 ? "SessionStore" : "PermanentStore";
    return stringByAppendingPathComponent(stringByAppendingPathComponent(*_storagePath, store), headersFileName(*request->url()));
}

// MARK: Lookups

std::optional<Value> HRDownloadCache::storedHeaders(const NSURL& url)
{
    auto path = pathToCachedResponseHeadersForURL(url);
    if (!path)
        return std::nullopt;
    auto data = NSFileManager::defaultManager()->contentsAtPath(*path);
    if (!data.ok())
        return std::nullopt;
    auto plist = NSPropertyListSerialization::propertyListWithData(*data);
    if (!plist.ok() || !plist->isDictionary())
        return std::nullopt;
    return *plist;
}

std::optional<HTTPHeaders> HRDownloadCache::cachedResponseHeadersForURL(const NSURL& url)
{
    auto stored = storedHeaders(url);
    if (!stored)
        return std::nullopt;
    HTTPHeaders headers;
    // Numbers become text here, so the caller also sees the expiry and status the cache added, as
    // ordinary header strings.
    for (const auto& [name, value] : *stored->dictionary())
        headers[name] = stringOf(value);
    return headers;
}

std::optional<Data> HRDownloadCache::cachedResponseDataForURL(const NSURL& url)
{
    auto path = pathToCachedResponseDataForURL(url);
    if (!path)
        return std::nullopt;
    auto data = NSFileManager::defaultManager()->contentsAtPath(*path);
    return data.ok() ? std::optional<Data>(*data) : std::nullopt;
}

void HRDownloadCache::removeCachedDataForURL(const NSURL& url)
{
    // Held over both removals so that a store on another thread cannot put a new pair in place
    // between them.
    std::lock_guard lock(_accessLock);
    auto fm = NSFileManager::defaultManager();
    if (auto path = pathToCachedResponseHeadersForURL(url))
        (void)fm->removeItemAtPath(*path);
    if (auto path = pathToCachedResponseDataForURL(url))
        (void)fm->removeItemAtPath(*path);
}

void HRDownloadCache::removeCachedDataForRequest(const std::shared_ptr<HRHTTPRequest>& request)
{
    if (auto url = request->url())
        removeCachedDataForURL(*url);
}

// MARK: Policy

bool HRDownloadCache::serverAllowsResponseCachingForRequest(const std::shared_ptr<HRHTTPRequest>& request)
{
    // A header that is absent is read as an empty string, which matches none of the refusals, so a
    // response without these headers may be cached.
    auto cacheControl = lower(header(request, "Cache-Control").value_or(""));
    auto pragma = lower(header(request, "Pragma").value_or(""));
    return cacheControl != "no-cache" && cacheControl != "no-store" && pragma != "no-cache";
}

// Picks the expiry in order: the caller's maxAge, the server's max-age, then Expires. With none of
// them it returns nullopt, and a newly stored entry gets no expiry, which
// isCachedDataCurrentForRequest reads as stale while cache headers are respected.
std::optional<Date> HRDownloadCache::expiryDateForRequest(const std::shared_ptr<HRHTTPRequest>& request, double maxAge)
{
    if (maxAge != 0)
        return Date::now().dateByAddingTimeInterval(maxAge);
    // The server's max-age, 0 included, outranks its Expires: "max-age=0" on a revalidation makes
    // the entry stale now, not fresh until an older expiry.
    auto cacheControl = lower(header(request, "Cache-Control").value_or(""));
    if (auto at = cacheControl.find("max-age"); at != std::string::npos) {
        // Steps over the seven characters of "max-age" and then over spaces and the equals sign.
        // For "max-age=3600, public" strtod reads 3600 and stops at the comma; with no number
        // there it gives 0, so the entry expires at once.
        at += 7;
        while (at < cacheControl.size() && (cacheControl[at] == ' ' || cacheControl[at] == '='))
            ++at;
        return Date::now().dateByAddingTimeInterval(std::strtod(cacheControl.c_str() + at, nullptr));
    }
    if (auto expires = header(request, "Expires"))
        return HRHTTPRequest::dateFromRFC1123String(*expires);
    return std::nullopt;
}

// Renews the expiry of an entry already on disk and leaves its body and other headers as they
// were. It looks only in the store that the request's storage policy names, and does nothing if
// the headers there cannot be read.
void HRDownloadCache::updateExpiryForRequest(const std::shared_ptr<HRHTTPRequest>& request, double maxAge)
{
    std::lock_guard lock(_accessLock);
    auto path = pathToStoreCachedResponseHeadersForRequest(request);
    if (!path)
        return;
    auto data = NSFileManager::defaultManager()->contentsAtPath(*path);
    if (!data.ok())
        return;
    auto plist = NSPropertyListSerialization::propertyListWithData(*data);
    if (!plist.ok() || !plist->isDictionary())
        return;
    // Without a new expiry the file is not rewritten, so the stored one stays in force.
    auto expiry = expiryDateForRequest(request, maxAge);
    if (!expiry)
        return;
    Value headers = *plist;
    headers.dictionary()->insert_or_assign(expiresKey, expiry->timeIntervalSince1970);
    if (auto bytes = NSPropertyListSerialization::dataWithPropertyList(headers, NSPropertyListFormat::XML); bytes.ok())
        (void)writeAtomically(*path, *bytes);
}

// Judges an entry in steps: both files must exist, a 304 settles it, then validators are compared
// if a response has arrived, and last the expiry is checked. The lock is held throughout so the
// pair is not replaced between the steps.
bool HRDownloadCache::isCachedDataCurrentForRequest(const std::shared_ptr<HRHTTPRequest>& request)
{
    std::lock_guard lock(_accessLock);
    if (!_storagePath || !request->url())
        return false;
    auto stored = storedHeaders(*request->url());
    if (!stored || !pathToCachedResponseDataForURL(*request->url()))
        return false;
    // A 304 means the server has confirmed the stored copy. It is tested before the validators
    // because such a reply may leave them out, and the comparison below would then call the entry
    // stale.
    if (request->responseStatusCode() == 304)
        return true;
    // A new head that names another version makes the entry stale, complete or not.
    if (request->responseHeaders()) {
        for (const char* name : { "Etag", "Last-Modified" }) {
            auto fresh = header(request, name);
            std::optional<std::string> kept;
            // The stored names keep the spelling the server used, so they are matched without
            // regard to case: "ETag" in the file answers for "Etag" here.
            for (const auto& [key, value] : *stored->dictionary())
                if (::strcasecmp(key.c_str(), name) == 0)
                    kept = stringOf(value);
            // Both validators must be present on both sides and be equal. A response with an Etag
            // but no Last-Modified therefore counts as stale.
            if (!fresh || !kept || *fresh != *kept)
                return false;
        }
    }
    if (_shouldRespectCacheControlHeaders) {
        auto expires = stored->dictionary()->find(expiresKey);
        if (expires == stored->dictionary()->end())
            return false;
        // The number may be read back as a real or as an integer, so both are accepted. Another
        // type counts as 0, a moment in 1970, which makes the entry stale.
        auto seconds = expires->second.real() ? *expires->second.real() : static_cast<double>(expires->second.integer().value_or(0));
        return Date::fromTimeIntervalSince1970(seconds).timeIntervalSinceNow() >= 0;
    }
    return true;
}

bool HRDownloadCache::canUseCachedDataForRequest(const std::shared_ptr<HRHTTPRequest>& request)
{
    int policy = request->cachePolicy();
    // The order of these tests matters: a ban on reading beats the other bits, and the don't-load
    // bit answers true without checking that an entry exists.
    if (policy & HRDoNotReadFromCacheCachePolicy)
        return false;
    if (policy & HRDontLoadCachePolicy)
        return true;
    if (!request->url() || !pathToCachedResponseHeadersForURL(*request->url()) || !pathToCachedResponseDataForURL(*request->url()))
        return false;
    // The fallback bit counts only once the request is complete, so it does not keep a request
    // that has yet to finish from going to the network.
    if ((policy & HROnlyLoadIfNotCachedCachePolicy) || (request->complete() && (policy & HRFallbackToCacheIfLoadFailsCachePolicy)))
        return true;
    // The when-stale bit may accept an entry on its expiry before a request is sent. The plain
    // ask-server bit needs response headers first, so until the server has answered the result is
    // false.
    if ((policy & HRAskServerIfModifiedWhenStaleCachePolicy) || ((policy & HRAskServerIfModifiedCachePolicy) && request->responseHeaders()))
        return isCachedDataCurrentForRequest(request);
    return false;
}

// MARK: Storing and clearing

void HRDownloadCache::storeResponseForRequest(const std::shared_ptr<HRHTTPRequest>& request, double maxAge)
{
    std::lock_guard lock(_accessLock);
    if (request->error() || !request->responseHeaders() || (request->cachePolicy() & HRDoNotWriteToCacheCachePolicy))
        return;
    int status = request->responseStatusCode();
    // A 304 is not in this list, so a revalidation reply, which has no body, does not overwrite
    // the stored one.
    if (status != 200 && status != 301 && status != 302 && status != 303 && status != 307)
        return;
    if (_shouldRespectCacheControlHeaders && !serverAllowsResponseCachingForRequest(request))
        return;
    auto headersPath = pathToStoreCachedResponseHeadersForRequest(request);
    auto dataPath = pathToStoreCachedResponseDataForRequest(request);
    if (!headersPath || !dataPath)
        return;
    Value headers = Value::makeDictionary();
    bool compressed = request->isResponseCompressed();
    for (const auto& [name, value] : *request->responseHeaders()) {
        // With the coding left out, the stored headers do not tell a later reader to decode the
        // body again.
        if (compressed && ::strcasecmp(name.c_str(), "Content-Encoding") == 0)
            continue;
        // A cookie belongs to the session that received it, not to every later reader of the entry.
        if (::strcasecmp(name.c_str(), "Set-Cookie") == 0 || ::strcasecmp(name.c_str(), "Set-Cookie2") == 0)
            continue;
        headers.dictionary()->insert_or_assign(name, value);
    }
    if (auto expiry = expiryDateForRequest(request, maxAge))
        headers.dictionary()->insert_or_assign(expiresKey, expiry->timeIntervalSince1970);
    // Added after the copy loop, as the expiry is, so a server header of the same name cannot
    // replace the cache's own value.
    headers.dictionary()->insert_or_assign(statusKey, status);

    // The body first, then the headers that make it an entry; a body that cannot be written
    // leaves no entry rather than new headers over old or partial data.
    auto fm = NSFileManager::defaultManager();
    bool stored = true;
    std::string destination = request->downloadDestinationPath();
    if (destination.empty()) {
        auto body = request->responseData();
        stored = writeAtomically(*dataPath, body.value_or(Data()));
    } else if (destination != *dataPath) {
        stored = copyAtomically(destination, *dataPath);
    }
    auto bytes = NSPropertyListSerialization::dataWithPropertyList(headers, NSPropertyListFormat::XML);
    // After a failure the headers go first, since without them the lookup no longer accepts the
    // entry. The data file is removed too, unless it is the request's own download destination,
    // which belongs to the caller.
    if (!stored || !bytes.ok() || !writeAtomically(*headersPath, *bytes)) {
        (void)fm->removeItemAtPath(*headersPath);
        if (destination != *dataPath)
            (void)fm->removeItemAtPath(*dataPath);
    }
}

// Deletes what a store's directory contains but keeps the directory. A storage policy of 0 means
// the session store and other values the permanent one; a missing path or directory counts as
// already clear.
void HRDownloadCache::clearCachedResponsesForStoragePolicy(int storagePolicy)
{
    std::lock_guard lock(_accessLock);
    if (!_storagePath)
        return;
    auto directory = stringByAppendingPathComponent(*_storagePath, storagePolicy == 0 ? "SessionStore" : "PermanentStore");
    auto fm = NSFileManager::defaultManager();
    bool isDirectory = false;
    if (!fm->fileExistsAtPath(directory, &isDirectory) || !isDirectory)
        return;
    auto items = fm->contentsOfDirectoryAtPath(directory);
    if (!items.ok())
        throw NSException("FailedToTraverseCacheDirectory", stringWithFormat("Listing cache directory failed at path '%@'", directory));
    // The first item that cannot be removed raises an exception, so the items before it are gone
    // and the rest remain.
    for (const auto& item : *items)
        if (!fm->removeItemAtPath(stringByAppendingPathComponent(directory, item)).ok())
            throw NSException("FailedToRemoveCacheFile", stringWithFormat("Failed to remove cached data at path '%@'", directory));
}
