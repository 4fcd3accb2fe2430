// Reading what a request's stream delivers: the head, body bytes (to the delegate, a file or
// memory, inflated on the fly when asked), and the end of the stream.
#include "Libraries/HTTPRequest/HRHTTPRequest.h"

#include "Libraries/HTTPRequest/HRHTTPRequestInternal.h"
#include "Platform/Foundation/NSFileManager.h"
#include "Platform/Foundation/NSPathUtilities.h"
#include "Platform/Foundation/NSString.h"
#include "Platform/Foundation/NSUUID.h"
#include "Platform/RunLoop/NSRunLoop.h"
#include "Platform/RunLoop/NSTimer.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <strings.h>
#include <vector>

namespace {
std::string temporaryPath()
{
    return stringByAppendingPathComponent(NSTemporaryDirectory(), NSUUID().UUIDString());
}

std::string lower(std::string s)
{
    for (auto& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}
} // namespace

void HRHTTPRequest::readResponseHeaders()
{
    _authenticationNeeded = 0;
    auto message = _readStream ? _readStream->responseHeader() : nullptr;
    if (!message)
        return;
    _responseHeaders = message->allHeaderFields();
    _responseStatusCode = message->responseStatusCode();
    _responseStatusMessage = message->responseStatusLine();

    if (_downloadCache && _downloadCache->canUseCachedDataForRequest(self())) {
        _downloadCache->updateExpiryForRequest(self(), _secondsToCache);
        if (useDataFromCache())
            return;
    }
    if (_responseStatusCode == 401)
        _authenticationNeeded = 1;
    else if (_responseStatusCode == 407)
        _authenticationNeeded = 2;

    if (!_authenticationNeeded)
        rememberBasicCredentialsSentBeforeChallenge();

    unsigned encoding = _defaultResponseEncoding;
    auto contentType = message->headerFieldValue("Content-Type");
    parseMimeType(nullptr, &encoding, contentType);
    _responseEncoding = encoding;

    std::vector<std::string> setCookies;
    for (auto& [name, value] : message->headerLines())
        if (::strcasecmp(name.c_str(), "Set-Cookie") == 0)
            setCookies.push_back(value);
    _responseCookies = NSHTTPCookie::cookiesWithResponseHeaderLines(setCookies, *_url);
    if (_useCookiePersistence && !_responseCookies.empty()) {
        auto taken = NSHTTPCookieStorage::sharedHTTPCookieStorage()->setCookies(_responseCookies, *_url);
        for (auto& cookie : taken)
            addSessionCookie(cookie);
    }

    _partialFileIsWhole = answerFindsPartialFileWhole();
    if (!willRedirect()) {
        auto main = _mainRequest.lock();
        HRHTTPRequest* sizes = main ? main.get() : this;
        auto length = message->headerFieldValue("Content-Length");
        if (_partialFileIsWhole) {
            // The answer's length is its error page's: nothing of the file is left to come, and
            // the file is the partial one.
            _contentLength = 0;
            if (_showAccurateProgress && _shouldResetDownloadProgress)
                incrementDownloadSizeBy(static_cast<int64_t>(_partialDownloadSize));
        } else if (auto file = main ? resumedFileSize(*main, length) : std::nullopt) {
            // The HEAD carried the Range of main's partial file: its answer's length is the rest's
            // or a 416 page's, while main's progress counts the partial file too, up to the file.
            uint64_t partial = main->_partialDownloadSize;
            main->_contentLength = *file > partial ? *file - partial : 0;
            if (_showAccurateProgress && _shouldResetDownloadProgress)
                main->incrementDownloadSizeBy(static_cast<int64_t>(*file));
        } else if (length) {
            uint64_t value = std::strtoull(length->c_str(), nullptr, 10);
            if (main && _requestMethod == "HEAD" && _allowCompressedResponse && value == 20
                && _showAccurateProgress && _shouldResetDownloadProgress) {
                main->_showAccurateProgress = false;
                main->incrementDownloadSizeBy(1);
            } else {
                sizes->_contentLength = value;
                if (_showAccurateProgress && _shouldResetDownloadProgress)
                    sizes->incrementDownloadSizeBy(
                        static_cast<int64_t>(sizes->_contentLength + _partialDownloadSize));
            }
        } else if (_showAccurateProgress && _shouldResetDownloadProgress) {
            // Only the download side goes to one unit: the upload's own total is known.
            sizes->_downloadProgressInaccurate = true;
            sizes->incrementDownloadSizeBy(1);
        }
    }
    // An NTLM handshake keeps its connection whatever the method.
    if (_shouldAttemptPersistentConnection || (_authenticationNeeded && _connectionInfo))
        parseKeepAlive();
    requestReceivedResponseHeaders(*_responseHeaders);
}

void HRHTTPRequest::parseKeepAlive()
{
    auto message = _readStream->responseHeader();
    std::string connection = lower(message->headerFieldValue("Connection").value_or(""));
    std::string version = message->version();
    if ((version != kCFHTTPVersion1_0 || connection == "keep-alive") && connection != "close") {
        auto keepAlive = message->headerFieldValue("Keep-Alive");
        if (keepAlive) {
            // Read in order: "timeout=" then, after it, "max=".
            int timeout = 0, max = 0;
            const std::string& text = *keepAlive;
            size_t position = 0;
            if (text.compare(0, 8, "timeout=") == 0) {
                timeout = std::atoi(text.c_str() + 8);
                position = 8;
            }
            auto maxAt = text.find("max=", position);
            if (maxAt != std::string::npos)
                max = std::atoi(text.c_str() + maxAt + 4);
            if (max > 5) {
                _connectionCanBeReused = true;
                _persistentConnectionTimeoutSeconds = timeout;
            }
        } else {
            _connectionCanBeReused = true;
        }
    }
}

void HRHTTPRequest::handleBytesAvailable()
{
    if (!_responseHeaders) {
        readResponseHeaders();
        if (_complete)
            return;
    }
    if (!_readStream || !_readStream->hasBytesAvailable())
        return;
    size_t bufferSize = _contentLength <= 65536 ? 16384 : _contentLength <= 262144 ? 65536 : 262144;
    if (isBandwidthThrottled()) {
        auto& g = HRGlobals::shared();
        std::lock_guard lock(g.bandwidthLock);
        if (g.maxBandwidthPerSecond > 0) {
            long remaining
                = static_cast<long>(g.maxBandwidthPerSecond) - static_cast<long>(g.bandwidthUsedInLastSecond);
            if (remaining < 0)
                bufferSize = 1;
            else if (static_cast<size_t>(remaining / 4) < bufferSize)
                bufferSize = static_cast<size_t>(remaining / 4);
            if (bufferSize < 1)
                bufferSize = 1;
        }
    }
    // Kept across reads: a fresh zero-filled buffer for each read costs as much as the read.
    thread_local std::vector<uint8_t> buffer(262144);
    long bytesRead = _readStream->read(buffer.data(), bufferSize);
    if (bytesRead < 0) {
        handleStreamError();
        return;
    }
    if (bytesRead == 0)
        return;
    const uint8_t* bytes = buffer.data();
    auto length = static_cast<size_t>(bytesRead);
    // The body of a redirect answer goes nowhere: not to a data delegate, a file or memory.
    bool redirecting = _needsRedirect && _shouldRedirect;
    bool passOn = !redirecting && passesDataOn();
    bool toFile = !redirecting && !passOn && !_downloadDestinationPath.empty();
    // Nor does a challenge's page, nor that of a 416 saying a resumed download's partial file is
    // whole: neither belongs in the file (a partial one is kept for the next try).
    bool fileSkips = toFile && (_authenticationNeeded || _partialFileIsWhole);
    // Where a resumed download's answer goes is settled before any of it is kept.
    if (toFile && !fileSkips && !_fileDownloadOutputStream) {
        if (auto refusal = openFileDownloadStream()) {
            failWithError(*refusal);
            return;
        }
    }
    bool discard = redirecting || fileSkips;
    bool inflate = isResponseCompressed() && !_shouldWaitToInflateCompressedResponses && !fileSkips;
    std::optional<Data> inflated;
    if (inflate) {
        if (!_dataDecompressor) {
            _dataDecompressor = HRDataDecompressor::decompressor();
            if (!passOn && !toFile)
                _dataDecompressor->setMaximumOutputLength(_maximumResponseBodyLength);
        }
        // Inflated straight into where the body goes: memory or the inflated file. A data
        // delegate gets the block's output as one piece of data.
        Error error;
        bool ok;
        if (passOn || redirecting) {
            inflated = _dataDecompressor->uncompressBytes(bytes, length, &error);
            ok = inflated || error.domain.empty();
        } else if (toFile) {
            if (!_inflatedFileDownloadOutputStream) {
                if (_temporaryUncompressedDataDownloadPath.empty())
                    _temporaryUncompressedDataDownloadPath = temporaryPath();
                _inflatedFileDownloadOutputStream
                    = NSOutputStream::outputStreamToFileAtPath(_temporaryUncompressedDataDownloadPath, false);
                _inflatedFileDownloadOutputStream->open();
            }
            ok = _dataDecompressor->inflateBytes(
                bytes, length,
                [this](
                    const uint8_t* piece, size_t n) { _inflatedFileDownloadOutputStream->write(piece, n); },
                &error);
        } else {
            size_t before = _rawResponseData.length();
            ok = _dataDecompressor->inflateBytes(bytes, length, _rawResponseData, _contentLength, &error);
            // Nothing of a block that failed is kept, and nothing of a body refused for its size:
            // cut short, it is no reply to read.
            if (!ok && _dataDecompressor->exceededMaximumOutputLength())
                _rawResponseData = Data();
            else if (!ok)
                _rawResponseData.vector().resize(before);
        }
        if (!ok) {
            failWithError(std::make_shared<const Error>(error));
            return;
        }
        if (!inflated)
            inflated = Data();
    }
    // The page of a 416 that finds the partial file whole is no part of the file, nor of its size.
    if (!_partialFileIsWhole)
        _totalBytesRead += static_cast<uint64_t>(bytesRead);
    _lastActivityTime = Date::now();
    incrementBandwidthUsedInLastSecond(static_cast<unsigned long>(bytesRead));

    if (discard)
        return;

    if (passOn) {
        passOnReceivedData(inflate ? *inflated : Data(bytes, length));
    } else if (toFile) {
        _fileDownloadOutputStream->write(bytes, length);
    } else if (!inflate) {
        if (_maximumResponseBodyLength && _rawResponseData.length() + length > _maximumResponseBodyLength) {
            _rawResponseData = Data();
            failWithError(HRMakeError(HRConnectionFailureErrorType,
                "The response body is larger than " + std::to_string(_maximumResponseBodyLength)
                    + " bytes, the most a request keeps in memory"));
            return;
        }
        _rawResponseData.append(bytes, length);
    }
}

bool HRHTTPRequest::passesDataOn() const
{
    auto delegate = this->delegate();
    return (_blocks && _blocks->dataReceived)
        || (delegate && delegate->respondsToSelector(_didReceiveDataSelector));
}

bool HRHTTPRequest::answerCarriesBody() const
{
    // As curl -o does: an empty 200 or 204 still makes the file, a 304 leaves it.
    return _requestMethod != "HEAD" && _responseStatusCode != 304;
}

namespace {
// The first byte of "bytes first-last/total", or the total of "bytes */total".
std::optional<uint64_t> contentRangeNumber(const std::string& range, bool unsatisfied)
{
    std::string prefix = unsatisfied ? "bytes */" : "bytes ";
    if (range.compare(0, prefix.size(), prefix) != 0 || range.size() == prefix.size())
        return std::nullopt;
    const char* digits = range.c_str() + prefix.size();
    if (!std::isdigit(static_cast<unsigned char>(*digits)))
        return std::nullopt;
    char* end = nullptr;
    uint64_t value = std::strtoull(digits, &end, 10);
    if (unsatisfied ? *end != '\0' : *end != '-')
        return std::nullopt;
    return value;
}
} // namespace

std::optional<uint64_t> HRHTTPRequest::resumedFileSize(
    const HRHTTPRequest& main, const std::optional<std::string>& length) const
{
    if (_requestMethod != "HEAD" || !main.resumesPartialFile())
        return std::nullopt;
    std::string range = responseContentRange();
    if (_responseStatusCode == 416)
        return contentRangeNumber(range, true);
    if (_responseStatusCode != 206)
        return std::nullopt; // a whole body's length is the file's already; an error page names none
    if (auto slash = range.rfind('/'); slash != std::string::npos && range.compare(0, 6, "bytes ") == 0) {
        const char* digits = range.c_str() + slash + 1;
        char* end = nullptr;
        uint64_t total
            = std::isdigit(static_cast<unsigned char>(*digits)) ? std::strtoull(digits, &end, 10) : 0;
        // A total at or below the part's last byte ("bytes 6-11/4") cannot be the file's size.
        auto dash = range.find('-', 6);
        const char* lastDigits
            = dash != std::string::npos && dash < slash ? range.c_str() + dash + 1 : nullptr;
        char* lastEnd = nullptr;
        bool lastKnown = lastDigits && std::isdigit(static_cast<unsigned char>(*lastDigits));
        uint64_t last = lastKnown ? std::strtoull(lastDigits, &lastEnd, 10) : 0;
        if (end && *end == '\0' && lastKnown && lastEnd == range.c_str() + slash && total > last)
            return total;
    }
    // "bytes 6-11/*", or a total that cannot be: the size is not known, the rest of it is.
    if (length)
        return main._partialDownloadSize + std::strtoull(length->c_str(), nullptr, 10);
    return std::nullopt;
}

bool HRHTTPRequest::resumesPartialFile() const
{
    // The engine asks for the rest of a partial file only when it found one (its Range then
    // replaces any of the caller's); a caller's own Range is answered like any request.
    return _allowResumeForFileDownloads && _partialDownloadSize > 0 && !_temporaryFileDownloadPath.empty();
}

std::string HRHTTPRequest::responseContentRange() const
{
    auto found = _responseHeaders->find("Content-Range");
    return found == _responseHeaders->end() ? std::string() : found->second;
}

bool HRHTTPRequest::answerFindsPartialFileWhole() const
{
    // Nothing left to fetch: the partial file is the whole file.
    return _responseStatusCode == 416 && resumesPartialFile() && !_downloadDestinationPath.empty()
        && !passesDataOn() && contentRangeNumber(responseContentRange(), true) == _partialDownloadSize;
}

// A folder where the body file or its destination should be is the caller's: refused as a file
// tool refuses it, with the folder and all it holds kept, and the body going nowhere.
std::optional<HRError> HRHTTPRequest::folderRefusal(const std::string& from) const
{
    for (const auto& path : { from, _downloadDestinationPath })
        if (!path.empty() && isDirectoryAtPath(path))
            return HRMakeError(HRFileManagementError,
                stringWithFormat("Failed to move file from '%@' to '%@'", from, _downloadDestinationPath),
                HRErrorValue(Error::posix(EISDIR, path)));
    return std::nullopt;
}

std::optional<HRError> HRHTTPRequest::openFileDownloadStream()
{
    // Refused before any of the body is read.
    if (auto refusal = folderRefusal(_temporaryFileDownloadPath))
        return refusal;
    bool append = false;
    if (_temporaryFileDownloadPath.empty()) {
        _temporaryFileDownloadPath = temporaryPath();
    } else if (resumesPartialFile()) {
        std::string range = responseContentRange();
        if (_responseStatusCode == 206 && contentRangeNumber(range, false) == _partialDownloadSize) {
            append = true;
        } else if (_responseStatusCode >= 200 && _responseStatusCode < 300 && _responseStatusCode != 206) {
            // The whole body again: it replaces the partial file. The partial size is taken back
            // only where it was added to the expected size.
            if (_showAccurateProgress && !_downloadProgressInaccurate && _shouldResetDownloadProgress)
                incrementDownloadSizeBy(-static_cast<int64_t>(_partialDownloadSize));
            _partialDownloadSize = 0;
        } else {
            // A part from elsewhere, a file on the server that is now shorter, an error page: none
            // belongs in the partial file, which stays for a later try.
            return HRMakeError(HRFileManagementError,
                stringWithFormat("Cannot resume the download at '%@': the server answered %d with "
                                 "Content-Range '%@' for a partial file of %llu bytes",
                    _temporaryFileDownloadPath, _responseStatusCode, range,
                    static_cast<unsigned long long>(_partialDownloadSize)));
        }
    }
    _fileDownloadOutputStream = NSOutputStream::outputStreamToFileAtPath(_temporaryFileDownloadPath, append);
    _fileDownloadOutputStream->open();
    return std::nullopt;
}

std::optional<HRError> HRHTTPRequest::moveToDownloadDestination(const std::string& path)
{
    if (auto refusal = folderRefusal(path))
        return refusal;
    HRError removeError;
    if (!removeFileAtPath(_downloadDestinationPath, &removeError))
        return removeError;
    auto moved = NSFileManager::defaultManager()->moveItemAtPath(path, _downloadDestinationPath);
    if (!moved.ok())
        return HRMakeError(HRFileManagementError,
            stringWithFormat("Failed to move file from '%@' to '%@'", path, _downloadDestinationPath),
            HRErrorValue(moved.error()));
    return std::nullopt;
}

void HRHTTPRequest::handleStreamComplete()
{
    setStatusTimer(nullptr);
    _downloadComplete = true;
    if (!_responseHeaders)
        readResponseHeaders();
    if (_didUseCachedResponse)
        return;
    std::optional<HRError> fileError;
    bool redirecting = _needsRedirect && _shouldRedirect;
    {
        std::lock_guard progress(HRGlobals::shared().progressLock);
        _lastBytesSent = _totalBytesSent;
        if (_readStream)
            _totalBytesSent = _readStream->requestBytesWritten();
        _complete = true;
        if (_contentLength == 0)
            _contentLength = _totalBytesRead;
        updateProgressIndicators();
        if (_postBodyReadStream) {
            _postBodyReadStream->close();
            _postBodyReadStream.reset();
        }
        bool settling = !redirecting && !_authenticationNeeded;
        // No bytes is an empty body, whatever its encoding says; a resumed file found whole keeps
        // none of the answer's.
        bool compressed = isResponseCompressed() && _totalBytesRead > 0 && !_partialFileIsWhole;
        // An answer inflated as it arrived must have reached the end of its compressed stream.
        bool truncated = compressed && !_shouldWaitToInflateCompressedResponses && !redirecting
            && _dataDecompressor && !_dataDecompressor->reachedStreamEnd();
        _dataDecompressor.reset();
        // The body file is sent again after a 307 or a challenge: it goes once the request is done.
        if (_didCreateTemporaryPostDataFile && settling) {
            removeTemporaryUploadFile();
            removeTemporaryCompressedUploadFile();
        }
        if (truncated)
            fileError = std::make_shared<const Error>(HRDataDecompressor::inflateErrorWithCode(Z_BUF_ERROR));
        // One kept compressed in memory must be whole too, or the caller gets no data and success.
        if (!fileError && settling && compressed && _bodyToMemory && _shouldWaitToInflateCompressedResponses
            && !_rawResponseData.empty()) {
            Error error;
            if (!HRDataDecompressor::uncompressData(_rawResponseData, &error, _maximumResponseBodyLength))
                fileError = std::make_shared<const Error>(error);
        }
        // An empty body bound for a file still replaces what the destination held; an answer with
        // no body at all (to HEAD, a 304) leaves it as it was.
        bool refused = false;
        if (!fileError && settling && !_downloadDestinationPath.empty() && !_fileDownloadOutputStream
            && !_partialFileIsWhole && _responseHeaders && answerCarriesBody() && !passesDataOn()) {
            fileError = openFileDownloadStream();
            refused = fileError.has_value();
        }
        // Whether this answer put anything in a temporary file (or found a resumed one whole).
        bool bodyInFile
            = _fileDownloadOutputStream || _inflatedFileDownloadOutputStream || _partialFileIsWhole;
        if (!_temporaryFileDownloadPath.empty()) {
            if (_fileDownloadOutputStream) {
                _fileDownloadOutputStream->close();
                _fileDownloadOutputStream.reset();
            }
            if (_inflatedFileDownloadOutputStream) {
                _inflatedFileDownloadOutputStream->close();
                _inflatedFileDownloadOutputStream.reset();
            }
            auto fm = NSFileManager::defaultManager();
            if (!settling) {
                // Nothing of this answer belongs at the destination.
                if (!_allowResumeForFileDownloads)
                    removeTemporaryDownloadFile();
                removeTemporaryUncompressedDownloadFile();
            } else if (refused) {
                // Kept for a later try, as it was.
                removeTemporaryUncompressedDownloadFile();
            } else if (fileError) {
                removeTemporaryDownloadFile();
                removeTemporaryUncompressedDownloadFile();
            } else if (!bodyInFile) {
                // No body for the file: the destination, and a partial file, stay as they were.
            } else if (compressed && _shouldWaitToInflateCompressedResponses) {
                // Inflated beside the destination and moved over it only when whole: a cut or
                // corrupt stream leaves an old file as it was.
                std::string inflating = stringByAppendingPathComponent(
                    stringByDeletingLastPathComponent(_downloadDestinationPath), "." + NSUUID().UUIDString());
                Error error;
                if (!HRDataDecompressor::uncompressDataFromFile(
                        _temporaryFileDownloadPath, inflating, &error))
                    fileError = std::make_shared<const Error>(error);
                else
                    fileError = moveToDownloadDestination(inflating);
                if (fileError)
                    (void)fm->removeItemAtPath(inflating);
                removeTemporaryDownloadFile();
            } else if (compressed) {
                fileError = moveToDownloadDestination(_temporaryUncompressedDataDownloadPath);
                if (fileError)
                    removeTemporaryUncompressedDownloadFile();
                _temporaryUncompressedDataDownloadPath.clear();
                removeTemporaryDownloadFile();
            } else {
                fileError = moveToDownloadDestination(_temporaryFileDownloadPath);
                // A body that found no place goes too, unless it is kept to be resumed.
                if (fileError && !_allowResumeForFileDownloads)
                    removeTemporaryDownloadFile();
                _temporaryFileDownloadPath.clear();
            }
        }
        if (_downloadCache && !_didUseCachedResponse && !fileError && !redirecting && !_authenticationNeeded)
            _downloadCache->storeResponseForRequest(self(), _secondsToCache);
    }
    {
        auto& g = HRGlobals::shared();
        std::lock_guard lock(g.connectionLock);
        if (!_connectionCanBeReused)
            unscheduleReadStream();
        if (_connectionInfo) {
            _connectionInfo->request.reset();
            _connectionInfo->expires
                = Date::now().dateByAddingTimeInterval(_persistentConnectionTimeoutSeconds);
        }
    }
    if (!_authenticationNeeded)
        destroyReadStream();
    if (!redirecting && !_authenticationNeeded && !_didUseCachedResponse) {
        if (fileError && *fileError) {
            failWithError(*fileError);
        } else if (prepareToFinish()) {
            requestFinished();
            markAsFinished();
        }
    } else if (_authenticationNeeded) {
        NSRunLoop::currentRunLoop()->stop();
    }
}
