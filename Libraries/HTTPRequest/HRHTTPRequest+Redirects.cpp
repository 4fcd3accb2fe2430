// Redirects, the class-wide pool of persistent connection records, and proxies.
#include "Libraries/HTTPRequest/HRHTTPRequest.h"

#include "Libraries/HTTPRequest/HRHTTPRequestInternal.h"
#include "Platform/Foundation/NSFileManager.h"
#include "Platform/Foundation/NSString.h"
#include "Platform/Foundation/NSStringEncoding.h"
#include "Platform/Net/CFProxyAutoConfiguration.h"
#include "Platform/Net/CFProxySupport.h"
#include "Platform/RunLoop/NSRunLoop.h"

#include "Platform/RunLoop/NSThread.h"
#include <thread>

#include <strings.h>

namespace {
std::string lower(std::string s)
{
    for (auto& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool sameOrigin(const NSURL& a, const NSURL& b)
{
    return lower(a.scheme()) == lower(b.scheme()) && lower(a.host()) == lower(b.host())
        && a.effectivePort() == b.effectivePort();
}
} // namespace

// MARK: Redirects

bool HRHTTPRequest::willRedirect()
{
    if (!_shouldRedirect || !_responseHeaders)
        return false;
    auto location = _responseHeaders->find("Location");
    // An empty Location names no place to go (it would resolve to this very URL): the answer stands.
    if (location == _responseHeaders->end() || location->second.find_first_not_of(" \t") == std::string::npos)
        return false;
    int status = _responseStatusCode;
    if (status != 301 && status != 302 && status != 303 && status != 307)
        return false;
    auto target = NSURL::URLWithStringRelativeToURL(location->second, *_url);
    if (!target)
        return false;
    requestRedirected();
    bool keepMethod = status == 307 || (_shouldUseRFC2616RedirectBehaviour && status != 303);
    if (!keepMethod) {
        setRequestMethod("GET");
        _postBody.reset();
        _compressedPostBody.reset();
        _postBodyParts.reset();
        _postLength = 0;
        // The body is settled as none: a form must not build its fields again, nor a body
        // file be streamed, for the GET.
        _shouldStreamPostDataFromDisk = false;
        _haveBuiltPostBody = true;
        HTTPHeaders kept;
        for (auto& name : { "User-Agent", "Accept" })
            if (auto it = _requestHeaders.find(name); it != _requestHeaders.end())
                kept.emplace(it->first, it->second);
        _requestHeaders = std::move(kept);
        _haveBuiltRequestHeaders = false;
    }
    if (!sameOrigin(*_url, *target)) {
        // Credentials meant for this server, and the scheme negotiated with it, must not reach
        // another one: that server's own challenge finds only what is supplied for it (its
        // session and keychain entries, the delegate's or the dialog's answer).
        _requestHeaders.erase("Authorization");
        _requestHeaders.erase("Proxy-Authorization");
        _shouldPresentCredentialsBeforeChallenge = false;
        _username.clear();
        _password.clear();
        _domain.clear();
        _requestCredentials.reset();
        _authenticationScheme.clear();
        _authenticationRealm.clear();
        _authenticationRetryCount = 0;
        _leftCredentialsOrigin = true;
    }
    _redirectURL = target;
    _needsRedirect = true;
    _requestCookies.clear();
    if (keepMethod) {
        // The cookies that go are the new address's.
        _requestHeaders.erase("Cookie");
        auto current = _url;
        setURLReference(target);
        applyCookieHeader();
        setURLReference(current);
    }
    return true;
}

bool HRHTTPRequest::willAskDelegateToConfirmRedirect()
{
    std::lock_guard lock(_cancelledLock);
    // A synchronous request waits in its private mode, where no answer can reach it: it
    // follows at once, as it is never asked for credentials either.
    if (_isSynchronous)
        return false;
    auto delegate = this->delegate();
    auto queue = this->queue();
    bool asks = (delegate && delegate->respondsToSelector(_willRedirectSelector))
        || (queue && queue->respondsToSelector("request:willRedirectToURL:"));
    if (!asks || !_redirectURL)
        return false;
    NSURL target = *_redirectURL;
    _redirectURL.reset();
    requestWillRedirectToURL(target);
    return true;
}

void HRHTTPRequest::redirectToURL(const NSURL& url)
{
    auto self = this->self();
    {
        std::lock_guard lock(_cancelledLock);
        _redirectURL = url;
    }
    threadForRequest(self)->performBlock([self] { self->performRedirect(); });
}

void HRHTTPRequest::performRedirect()
{
    std::unique_lock lock(_cancelledLock);
    if (_cancelled || !_redirectURL)
        return;
    auto keep = self();
    NSURL target = *_redirectURL;
    setURL(target);
    _complete = true;
    _needsRedirect = false;
    ++_redirectCount;
    if (_redirectCount >= 6) {
        failWithError(HRTooMuchRedirectionError());
        _complete = true;
    } else if (!sameScheme(target.scheme(), "http") && !sameScheme(target.scheme(), "https")) {
        // Only HTTP is spoken here: a server of another scheme must not be sent an HTTP request
        // nor its reply taken for an answer.
        failWithError(HRMakeError(HRUnableToCreateRequestErrorType, "Unable to create request (bad url?)",
            HRErrorValue(
                Error::make(kCFErrorDomainCFNetwork, kCFURLErrorUnsupportedURL, "unsupported URL"))));
    } else {
        main();
    }
}

// MARK: Persistent connections

void HRHTTPRequest::expirePersistentConnections()
{
    auto& g = HRGlobals::shared();
    std::lock_guard lock(g.connectionLock);
    double now = Date::now().timeIntervalSince1970;
    std::erase_if(g.connectionPool, [now](const std::shared_ptr<HRConnectionRecord>& record) {
        if (record->request)
            return false;
        if (record->expires && record->expires->timeIntervalSince1970 > now)
            return false;
        if (record->stream) {
            record->stream->setClient(nullptr);
            record->stream->close();
        }
        return true;
    });
}

std::vector<HRConnectionRecord> HRHTTPRequest::connectionPool()
{
    auto& g = HRGlobals::shared();
    std::lock_guard lock(g.connectionLock);
    std::vector<HRConnectionRecord> records;
    for (auto& record : g.connectionPool)
        records.push_back(*record);
    return records;
}

std::optional<int> HRHTTPRequest::connectionID() const
{
    std::lock_guard lock(HRGlobals::shared().connectionLock);
    if (!_connectionInfo)
        return std::nullopt;
    return _connectionInfo->id;
}

CFSSLSettings HRHTTPRequest::sslSettings() const
{
    CFSSLSettings ssl;
    ssl.validatesCertificateChain = _validatesSecureCertificate;
    ssl.identity = _clientCertificateIdentity;
    if (_clientCertificateIdentity)
        ssl.certificates = _clientCertificates;
    return ssl;
}

// Under the connection lock, from startRequest.
void HRHTTPRequest::chooseConnection()
{
    auto& g = HRGlobals::shared();
    expirePersistentConnections();
    if (!_url || _url->host().empty() || _url->scheme().empty()) {
        _connectionInfo.reset();
        _shouldAttemptPersistentConnection = false;
    }
    // An NTLM handshake needs its rounds on one connection, whatever the method.
    bool ntlmRound = _authenticationScheme == kCFHTTPAuthenticationSchemeNTLM && _authenticationNeeded;
    if (!_shouldAttemptPersistentConnection && !ntlmRound) {
        _connectionInfo.reset();
        return;
    }
    int port = _url->hasPort() ? _url->port() : 0;
    // A connection whose certificate was taken unchecked, or that presented another client
    // identity, is not this request's: it opens its own and makes its own trust decision.
    std::string tls = sameScheme(_url->scheme(), "https") ? CFSSLSettingsKey(sslSettings()) : std::string();
    auto serves = [&](const HRConnectionRecord& record) {
        return sameHost(record.host, _url->host()) && sameScheme(record.scheme, _url->scheme())
            && record.port == port && record.tlsSettings == tls;
    };
    if (_connectionInfo) {
        if (serves(*_connectionInfo)) {
            if (_connectionInfo->expires && _connectionInfo->expires->timeIntervalSinceNow() < 0) {
                std::erase(g.connectionPool, _connectionInfo);
                _connectionInfo.reset();
            } else if (_connectionInfo->request && _connectionInfo->request != _requestID) {
                _connectionInfo.reset();
            }
        } else {
            _connectionInfo.reset();
        }
    }
    if (!_connectionInfo) {
        for (auto& record : g.connectionPool)
            if (!record->request && serves(*record))
                _connectionInfo = record;
    }
    if (!_connectionInfo) {
        auto record = std::make_shared<HRConnectionRecord>();
        record->id = ++g.lastConnectionID;
        record->host = _url->host();
        record->port = port;
        record->scheme = _url->scheme();
        record->tlsSettings = tls;
        g.connectionPool.push_back(record);
        _connectionInfo = record;
    }
    if (!_requestID)
        _requestID = ++g.lastRequestID;
    _connectionInfo->request = _requestID;
}

// MARK: Proxies

bool HRHTTPRequest::configureProxies()
{
    if (_isPACFileRequest || !_proxyHost.empty() || _proxyPort)
        return true;
    if (_PACurl) {
        fetchPACFile();
        return false;
    }
    auto proxies = CFNetworkCopyProxiesForURL(*_url, CFNetworkCopySystemProxySettings());
    if (!proxies) {
        destroyReadStream();
        failWithError(HRMakeError(HRInternalErrorWhileBuildingRequestType,
            "Unable to obtain information on proxy servers needed for request"));
        return false;
    }
    if (!proxies->empty() && proxies->front().type == CFProxy::Type::AutoConfigurationURL
        && proxies->front().autoConfigurationURL) {
        _PACurl = proxies->front().autoConfigurationURL;
        fetchPACFile();
        return false;
    }
    if (proxies->empty() || proxies->front().type == CFProxy::Type::None
        || proxies->front().type == CFProxy::Type::AutoConfigurationURL)
        return true;
    auto& first = proxies->front();
    _proxyHost = first.host;
    _proxyPort = first.port;
    _proxyType = first.type == CFProxy::Type::SOCKS ? kCFProxyTypeSOCKS
        : first.type == CFProxy::Type::HTTPS        ? kCFProxyTypeHTTPS
                                                    : kCFProxyTypeHTTP;
    return true;
}

// The script is fetched and run off the request's thread (a file read, or a synchronous request
// on the worker), bounded by the request's timeout; the request then starts on its own thread,
// with the script's first proxy or directly.
void HRHTTPRequest::fetchPACFile()
{
    NSURL scriptURL = *_PACurl;
    NSURL target = *_url;
    double timeout = _timeOutSeconds;
    auto self = this->self();
    std::shared_ptr<NSRunLoop> loop = _isSynchronous ? NSRunLoop::currentRunLoop() : nullptr;
    auto resume = [self, loop](std::optional<CFProxy> proxy) {
        auto work = [self, proxy] {
            std::unique_lock lock(self->_cancelledLock);
            if (self->_cancelled || self->_complete || self->_error)
                return;
            if (proxy && proxy->type != CFProxy::Type::None) {
                self->_proxyHost = proxy->host;
                self->_proxyPort = proxy->port;
                self->_proxyType = proxy->type == CFProxy::Type::SOCKS ? kCFProxyTypeSOCKS : kCFProxyTypeHTTP;
            }
            self->startRequest();
        };
        if (loop)
            loop->performBlock(work, { HRHTTPRequestRunLoopMode });
        else
            threadForRequest(self)->performBlock(work);
    };
    std::thread([scriptURL, target, timeout, resume] {
        std::optional<std::string> script;
        std::string scheme = scriptURL.scheme();
        for (auto& c : scheme)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (scriptURL.isFileURL()) {
            auto data = dataWithContentsOfFile(scriptURL.path());
            if (data.ok()) {
                script = stringFromDataWithEncoding(*data, NSUTF8StringEncoding);
                if (!script)
                    script = stringFromDataWithEncoding(*data, NSISOLatin1StringEncoding);
            }
        } else if (scheme == "http" || scheme == "https") {
            auto fetch = HRHTTPRequest::requestWithURL(scriptURL);
            fetch->_isPACFileRequest = true;
            fetch->setTimeOutSeconds(timeout);
            fetch->startSynchronous();
            if (!fetch->error())
                script = fetch->responseString();
        }
        if (!script || script->empty()) {
            resume(std::nullopt);
            return;
        }
        CFNetworkExecuteProxyAutoConfigurationScript(
            *script, target, timeout, [resume](Result<std::vector<CFProxy>> result) {
                if (result.ok() && !result->empty())
                    resume(result->front());
                else
                    resume(std::nullopt);
            });
    }).detach();
}
