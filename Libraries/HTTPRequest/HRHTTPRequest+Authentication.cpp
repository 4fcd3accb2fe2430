// Answering server (401) and proxy (407) challenges: finding credentials, asking for them,
// applying them and remembering what worked in the session stores.
#include "Libraries/HTTPRequest/HRHTTPRequest.h"

#include "Libraries/HTTPRequest/HRHTTPRequestInternal.h"
#include "Platform/Foundation/Digest.h"
#include "Platform/Foundation/NSString.h"
#include "Platform/RunLoop/NSThread.h"

#include <mutex>

// MARK: Persistent storage

namespace {
// Guards the slot below. It is held only while the pointer is read or replaced; calls on the
// storage itself run after it is released.
std::mutex storageMutex;
std::shared_ptr<NSURLCredentialStorage>& storageSlot()
{
    // Made on the heap and never deleted, so the slot still exists while statics are destroyed at
    // exit. The caller must hold storageMutex while using the reference.
    static auto* slot = new std::shared_ptr<NSURLCredentialStorage>();
    return *slot;
}
std::shared_ptr<NSURLCredentialStorage> storage()
{
    // Fills an empty slot with the shared storage on first use. The caller gets its own pointer,
    // so a storage replaced by setCredentialStorage meanwhile stays alive until the call on it
    // ends.
    std::lock_guard lock(storageMutex);
    if (!storageSlot())
        storageSlot() = NSURLCredentialStorage::sharedCredentialStorage();
    return storageSlot();
}
// Saving, looking up and removing all build their key here, so the same four values must be passed
// each time. Callers in this file pass port 0 for a URL that names none.
NSURLProtectionSpace serverSpace(const std::string& host, int port, const std::string& protocol, const std::string& realm)
{
    NSURLProtectionSpace space;
    space.host = host, space.port = port, space.protocol = protocol, space.realm = realm;
    return space;
}
// The proxy type sets this key apart from a server's on the same host and port. No protocol is
// filled in, because a proxy's credentials do not depend on the scheme of the URL being loaded.
NSURLProtectionSpace proxySpace(const std::string& host, int port, const std::string& realm)
{
    NSURLProtectionSpace space;
    space.host = host, space.port = port, space.realm = realm, space.proxyType = NSURLProtectionSpaceHTTPProxy;
    return space;
}
// The domain for a scheme that needs one: the one set, else the part before the backslash of a
// "DOMAIN\user" name (which leaves `user` without it), else `fallback`.
std::string accountDomain(std::string& user, const std::string& set, const std::string& fallback)
{
    // A domain that was set wins, and the name is then left as it is, even with a backslash in it.
    if (!set.empty())
        return set;
    auto slash = user.find('\\');
    if (slash == std::string::npos)
        return fallback;
    // For "OFFICE\ann" the backslash is at 6: the domain is characters 0 to 5, "OFFICE", and the
    // user becomes "ann". The domain is copied first because the next line overwrites the name it
    // comes from.
    std::string domain = user.substr(0, slash);
    user = user.substr(slash + 1);
    return domain;
}
}

void HRHTTPRequest::setCredentialStorage(std::shared_ptr<NSURLCredentialStorage> s)
{
    // Passing null empties the slot, and the next use falls back to the shared storage.
    std::lock_guard lock(storageMutex);
    storageSlot() = std::move(s);
}

// The storage's result is dropped on purpose: credentials that could not be saved do not stop the
// request that uses them.
void HRHTTPRequest::saveCredentials(const NSURLCredential& credentials, const std::string& host, int port, const std::string& protocol,
    const std::string& realm)
{
    (void)storage()->setDefaultCredential(credentials, serverSpace(host, port, protocol, realm));
}

void HRHTTPRequest::saveCredentialsForProxy(const NSURLCredential& credentials, const std::string& host, int port, const std::string& realm)
{
    (void)storage()->setDefaultCredential(credentials, proxySpace(host, port, realm));
}

// The realm is part of the key. Schemes with an account domain leave the realm empty in
// runAuthenticationStep, so their credentials are saved and found under an empty realm.
std::optional<NSURLCredential> HRHTTPRequest::savedCredentialsForHost(const std::string& host, int port, const std::string& protocol,
    const std::string& realm)
{
    return storage()->defaultCredentialForProtectionSpace(serverSpace(host, port, protocol, realm));
}

std::optional<NSURLCredential> HRHTTPRequest::savedCredentialsForProxy(const std::string& host, int port, const std::string& realm)
{
    return storage()->defaultCredentialForProtectionSpace(proxySpace(host, port, realm));
}

void HRHTTPRequest::removeCredentialsForHost(const std::string& host, int port, const std::string& protocol, const std::string& realm)
{
    (void)storage()->removeCredential(serverSpace(host, port, protocol, realm));
}

void HRHTTPRequest::removeCredentialsForProxy(const std::string& host, int port, const std::string& realm)
{
    (void)storage()->removeCredential(proxySpace(host, port, realm));
}

// MARK: Session stores

namespace {
using SessionStore = std::vector<std::shared_ptr<HRSessionCredentials>>;

// Takes out at most one record, the first that matches; an unknown or null pointer leaves the
// store as it was unless a record holds that same pointer.
void removeFromStore(SessionStore& store, const std::shared_ptr<const CFHTTPCredentials>& credentials)
{
    std::lock_guard lock(HRGlobals::shared().sessionCredentialsLock);
    // Compares the pointers, not the names and passwords: an equal pair held in another object
    // does not match.
    auto it = std::find_if(store.begin(), store.end(), [&](auto& r) { return r->credentials == credentials; });
    if (it != store.end())
        store.erase(it);
}

// A record replaces the one with the same credentials.
void addToStore(SessionStore& store, const std::shared_ptr<HRSessionCredentials>& record)
{
    // Held over both the removal and the insertion, so no reader sees the store without the
    // record. removeFromStore takes the same lock again, so it has to stay a recursive one.
    std::lock_guard lock(HRGlobals::shared().sessionCredentialsLock);
    removeFromStore(store, record->credentials);
    store.push_back(record);
}
}

void HRHTTPRequest::storeAuthenticationCredentialsInSessionStore(const std::shared_ptr<HRSessionCredentials>& record)
{
    addToStore(HRGlobals::shared().sessionCredentials, record);
}

void HRHTTPRequest::storeProxyAuthenticationCredentialsInSessionStore(const std::shared_ptr<HRSessionCredentials>& record)
{
    addToStore(HRGlobals::shared().sessionProxyCredentials, record);
}

void HRHTTPRequest::removeAuthenticationCredentialsFromSessionStore(const std::shared_ptr<const CFHTTPCredentials>& credentials)
{
    // Called when credentials could not be applied or were refused, so that later requests do not
    // pick them up again.
    removeFromStore(HRGlobals::shared().sessionCredentials, credentials);
}

void HRHTTPRequest::removeProxyAuthenticationCredentialsFromSessionStore(const std::shared_ptr<const CFHTTPCredentials>& credentials)
{
    removeFromStore(HRGlobals::shared().sessionProxyCredentials, credentials);
}

std::vector<std::shared_ptr<HRSessionCredentials>> HRHTTPRequest::sessionCredentialsStore()
{
    auto& g = HRGlobals::shared();
    // The list is copied under the lock, so the caller can walk it freely; the records in it are
    // still the shared ones.
    std::lock_guard lock(g.sessionCredentialsLock);
    return g.sessionCredentials;
}

std::vector<std::shared_ptr<HRSessionCredentials>> HRHTTPRequest::sessionProxyCredentialsStore()
{
    auto& g = HRGlobals::shared();
    std::lock_guard lock(g.sessionCredentialsLock);
    return g.sessionProxyCredentials;
}

void HRHTTPRequest::clearSession()
{
    {
        auto& g = HRGlobals::shared();
        // Released at the end of this block, before the cookies and the cache are touched, so
        // neither is worked on while the session lock is held.
        std::lock_guard lock(g.sessionCredentialsLock);
        g.sessionCredentials.clear();
    }
    setSessionCookies({});
    if (auto cache = defaultCache())
        cache->clearCachedResponsesForStoragePolicy(0);
}

// Looks for a record with exactly this URL first of all, and settles for one with the same host,
// port and scheme. Null when neither exists.
std::shared_ptr<HRSessionCredentials> HRHTTPRequest::findSessionAuthenticationCredentials()
{
    auto& g = HRGlobals::shared();
    std::lock_guard lock(g.sessionCredentialsLock);
    // The first record that fits by host, port and scheme only. It is returned after the loop,
    // since an exact one may still come later in the list.
    std::shared_ptr<HRSessionCredentials> close;
    for (auto& record : g.sessionCredentials) {
        if (!record->url || !_url)
            continue;
        bool exact = *record->url == *_url;
        if (!exact) {
            // With a close record in hand only an exact URL can do better, so the other
            // comparisons are skipped.
            if (close)
                continue;
            // Ports match when neither URL names one, or when this URL names the port the record
            // has. A record with port 8080 does not fit a URL without a port.
            bool portsMatch = (!record->url->hasPort() && !_url->hasPort())
                || (_url->hasPort() && _url->port() == record->url->port());
            if (!sameHost(record->url->host(), _url->host()) || !portsMatch
                || !sameScheme(record->url->scheme(), _url->scheme()))
                continue;
        }
        // Realms are compared only when both are known. Before the first challenge this request's
        // realm may still be empty, and then it rules out nothing.
        if (!_authenticationRealm.empty() && record->authenticationRealm && *record->authenticationRealm != _authenticationRealm)
            continue;
        // A request with its own name and password does not take over another account's record,
        // not even one with the same URL.
        if (!_username.empty() && !_password.empty()
            && (record->credentials->username != _username || record->credentials->password != _password))
            continue;
        if (exact)
            return record;
        close = record;
    }
    return close;
}

std::shared_ptr<HRSessionCredentials> HRHTTPRequest::findSessionProxyAuthenticationCredentials()
{
    auto& g = HRGlobals::shared();
    std::lock_guard lock(g.sessionCredentialsLock);
    // A proxy is known by host and port alone; realm and user name are not compared, and the first
    // match is taken.
    for (auto& record : g.sessionProxyCredentials)
        if (sameHost(record->host, _proxyHost) && record->port == _proxyPort)
            return record;
    return nullptr;
}

// MARK: Before a challenge

void HRHTTPRequest::addBasicAuthenticationHeaderWithUsername(const std::string& username, const std::string& password)
{
    // The header goes into _requestHeaders, not onto the message: main() copies it over
    // afterwards. For "ann" and "pw" the encoded text is "ann:pw".
    addRequestHeader("Authorization", "Basic " + base64forData(Data::fromString(username + ":" + password)));
    _authenticationScheme = kCFHTTPAuthenticationSchemeBasic;
}

void HRHTTPRequest::applyAuthorizationHeader()
{
    // main() calls this after the message is created and before the headers are copied onto it.
    // Both matter: stored challenge objects write straight to _request, while Basic credentials go
    // through _requestHeaders.
    if (!_shouldPresentCredentialsBeforeChallenge)
        return;
    // An Authorization header already set by the caller is left alone, and no stored server
    // credentials are looked up.
    if (!_requestHeaders.contains("Authorization")) {
        // The request's own name and password go out unasked only when the scheme is already set
        // to Basic; other schemes need something from the server first.
        if (!_username.empty() && !_password.empty() && _authenticationScheme == kCFHTTPAuthenticationSchemeBasic) {
            addBasicAuthenticationHeaderWithUsername(_username, _password);
        } else if (_useSessionPersistence) {
            if (auto record = findSessionAuthenticationCredentials()) {
                // Records made by applyCredentials carry the challenge object they answered. Those
                // from rememberBasicCredentialsSentBeforeChallenge have none, and are sent as a
                // plain Basic header below.
                if (record->authentication) {
                    if (record->authentication->applyCredentials(*_request, *record->credentials))
                        _authenticationScheme = record->authenticationScheme;
                    else
                        removeAuthenticationCredentialsFromSessionStore(record->credentials);
                } else {
                    addBasicAuthenticationHeaderWithUsername(record->credentials->username, record->credentials->password);
                }
            }
        }
    }
    if (_useSessionPersistence) {
        // Looked up whether or not an Authorization header exists, since the proxy's credentials
        // are separate. A record that cannot be applied is dropped, so later requests do not try
        // it again.
        if (auto record = findSessionProxyAuthenticationCredentials()) {
            if (!record->authentication || !record->authentication->applyCredentials(*_request, *record->credentials))
                removeProxyAuthenticationCredentialsFromSessionStore(record->credentials);
        }
    }
}

void HRHTTPRequest::rememberBasicCredentialsSentBeforeChallenge()
{
    // With a challenge object present, applyCredentials has already done the storing; this is for
    // Basic credentials that were accepted without any challenge.
    if (_requestAuthentication || _authenticationScheme != kCFHTTPAuthenticationSchemeBasic || _username.empty() || _password.empty()
        || !_useSessionPersistence)
        return;
    auto record = std::make_shared<HRSessionCredentials>();
    record->credentials = std::make_shared<const CFHTTPCredentials>(CFHTTPCredentials { _username, _password, "" });
    // Stored without a challenge object and without a realm, so
    // findSessionAuthenticationCredentials does not rule the record out by realm.
    record->url = _url;
    record->authenticationScheme = kCFHTTPAuthenticationSchemeBasic;
    storeAuthenticationCredentialsInSessionStore(record);
}

// MARK: Finding and applying

std::shared_ptr<const CFHTTPCredentials> HRHTTPRequest::findCredentials(bool proxy)
{
    // Sources are tried in order and each one supplies a whole pair: a name from one is not joined
    // to a password from another. The result is null unless both parts are filled.
    std::string user, password, domain;
    auto main = _mainRequest.lock();
    if (!proxy) {
        if (_url && _url->hasUser() && _url->hasPassword()) {
            // In a URL these parts are percent-encoded: "a%40b" stands for "a@b". Text that cannot
            // be decoded is used as written.
            user = stringByRemovingPercentEncoding(_url->user()).value_or(_url->user());
            password = stringByRemovingPercentEncoding(_url->password()).value_or(_url->password());
        }
        if (user.empty() || password.empty()) {
            // A request working for a main request prefers that one's pair, unless
            // _leftCredentialsOrigin is set; then only its own pair is considered.
            if (main && !_leftCredentialsOrigin && !main->_username.empty() && !main->_password.empty())
                user = main->_username, password = main->_password;
            else if (!_username.empty() && !_password.empty())
                user = _username, password = _password;
        }
        if ((user.empty() || password.empty()) && _useKeychainPersistence && _url) {
            // Port 0 for a URL without one has to agree with what applyCredentials saves, or the
            // lookup would miss.
            if (auto saved = savedCredentialsForHost(_url->host(), _url->hasPort() ? _url->port() : 0, _url->scheme(), _authenticationRealm))
                user = saved->user, password = saved->password;
        }
        // Done after the sources, because the domain may be written inside the name from whichever
        // source supplied it, and taking it out changes the name.
        if (_requestAuthentication && _requestAuthentication->requiresAccountDomain())
            domain = accountDomain(user, _domain, "");
    } else {
        if (main && !main->_proxyUsername.empty() && !main->_proxyPassword.empty())
            user = main->_proxyUsername, password = main->_proxyPassword;
        else if (!_proxyUsername.empty() && !_proxyPassword.empty())
            user = _proxyUsername, password = _proxyPassword;
        // An NTLM proxy without credentials of its own is tried with the name and password meant
        // for the server.
        if ((user.empty() || password.empty()) && _proxyAuthenticationScheme == kCFHTTPAuthenticationSchemeNTLM)
            user = _username, password = _password;
        if (user.empty() || password.empty()) {
            if (auto saved = savedCredentialsForProxy(_proxyHost, _proxyPort, _proxyAuthenticationRealm))
                user = saved->user, password = saved->password;
        }
        // The request's own domain is the last choice here: with no proxy domain set and a user
        // "ann", a _domain of "CORP" is used.
        if (_proxyAuthentication && _proxyAuthentication->requiresAccountDomain())
            domain = accountDomain(user, _proxyDomain, _domain);
    }
    if (user.empty() || password.empty())
        return nullptr;
    return std::make_shared<const CFHTTPCredentials>(CFHTTPCredentials { user, password, domain });
}

// Writes the credentials onto the message and, once that worked, stores them as the persistence
// settings ask. True means the message is ready to go out again, not that the other side has
// accepted anything.
bool HRHTTPRequest::applyCredentials(const std::shared_ptr<const CFHTTPCredentials>& credentials, bool proxy)
{
    auto& authentication = proxy ? _proxyAuthentication : _requestAuthentication;
    // Counted before the checks, so a failed attempt counts too. runAuthenticationStep uses the
    // number to end NTLM rounds.
    ++(proxy ? _proxyAuthenticationRetryCount : _authenticationRetryCount);
    if (!credentials || !authentication || !_request)
        return false;
    if (!authentication->applyCredentials(*_request, *credentials)) {
        // A pair that cannot be applied leaves the session store, so neither this request's next
        // lookup nor another request finds it again.
        if (proxy)
            removeProxyAuthenticationCredentialsFromSessionStore(credentials);
        else
            removeAuthenticationCredentialsFromSessionStore(credentials);
        return false;
    }
    if (_useKeychainPersistence) {
        NSURLCredential permanent { credentials->username, credentials->password, NSURLCredentialPersistence::Permanent };
        if (proxy)
            saveCredentialsForProxy(permanent, _proxyHost, _proxyPort, _proxyAuthenticationRealm);
        else if (_url)
            saveCredentials(permanent, _url->host(), _url->hasPort() ? _url->port() : 0, _url->scheme(), _authenticationRealm);
    }
    if (_useSessionPersistence) {
        auto record = std::make_shared<HRSessionCredentials>();
        record->credentials = credentials;
        // The challenge object is kept with the record: applyAuthorizationHeader needs it to
        // answer for later requests before they are challenged.
        record->authentication = authentication;
        if (proxy) {
            record->host = _proxyHost;
            record->port = _proxyPort;
            record->authenticationScheme = _proxyAuthenticationScheme;
            storeProxyAuthenticationCredentialsInSessionStore(record);
        } else {
            record->url = _url;
            record->authenticationScheme = _authenticationScheme;
            // An empty realm is left out rather than stored as empty text, so that the lookup
            // treats it as unknown instead of comparing it.
            if (!_authenticationRealm.empty())
                record->authenticationRealm = _authenticationRealm;
            storeAuthenticationCredentialsInSessionStore(record);
        }
    }
    (proxy ? _proxyCredentials : _requestCredentials) = credentials;
    return true;
}

// MARK: Asking

bool HRHTTPRequest::willAskDelegateForCredentials(bool proxy)
{
    // A synchronous request occupies its caller's thread, which may be the very main thread that
    // the question would have to run on.
    if (_isSynchronous)
        return false;
    // The delegate is asked first and the queue only when there is no delegate; a delegate that
    // lacks the method does not pass the question on.
    auto party = delegate();
    if (!party)
        party = queue();
    SEL selector = proxy ? "proxyAuthenticationNeededForRequest:" : "authenticationNeededForRequest:";
    std::function<void()> block;
    {
        // Copied under the lock because clearDelegatesAndCancel swaps _blocks under it, possibly
        // on another thread.
        std::lock_guard lock(_cancelledLock);
        if (_blocks)
            block = proxy ? _blocks->proxyAuthenticationNeeded : _blocks->authenticationNeeded;
    }
    bool answers = party && party->respondsToSelector(selector);
    if (!answers && !block)
        return false;
    // The block holds the request, so it stays alive until the question has been put.
    auto self = this->self();
    NSThread::performBlockOnMainThread([self, party, selector, block, answers] {
        if (answers)
            party->performSelector(selector, self, {});
        else if (block)
            block();
    });
    // True means only that the question was sent. The step then returns, and the request waits for
    // retryUsingSuppliedCredentials or cancelAuthentication.
    return true;
}

bool HRHTTPRequest::showAuthenticationDialog(bool proxy)
{
    if (_isSynchronous || !(proxy ? _shouldPresentProxyAuthenticationDialog : _shouldPresentAuthenticationDialog))
        return false;
    std::function<bool(const std::shared_ptr<HRHTTPRequest>&, bool)> hook;
    {
        auto& g = HRGlobals::shared();
        // The hook is copied out, so the settings lock is not held while the dialog code runs.
        std::lock_guard lock(g.settingsLock);
        hook = g.dialogHook;
    }
    // Until a dialog registers, there is none to show.
    if (!hook)
        return false;
    auto self = this->self();
    NSThread::performBlockOnMainThread([self, hook, proxy] { hook(self, proxy); });
    return true;
}

void HRHTTPRequest::retryUsingSuppliedCredentials()
{
    auto self = this->self();
    // The caller may be on the main thread, while the stream and its timer belong to the network
    // thread, so the work is moved there.
    threadForRequest(self)->performBlock([self] {
        // attemptToApplyCredentialsAndResume locks this again on the same thread, so the lock has
        // to be recursive.
        std::lock_guard lock(self->_cancelledLock);
        // With a message already built the request goes on from its challenge; without one there
        // is nothing to put credentials on, and it starts from the beginning.
        if (self->_request)
            self->attemptToApplyCredentialsAndResume();
        else
            self->main();
    });
}

void HRHTTPRequest::cancelAuthentication()
{
    auto self = this->self();
    // Ends the wait with an authentication error, reported through failWithError like other
    // failures.
    threadForRequest(self)->performBlock([self] { self->failWithError(HRAuthenticationError()); });
}

// MARK: The authentication steps

void HRHTTPRequest::proceedAfterAuthentication()
{
    // The answer's stream is done with; the next round goes out on the same record.
    if (_readStream) {
        // startRequest is about to replace _readStream, so the old one is silenced first: a late
        // event from it would be taken for one of the new round.
        _readStream->setClient(nullptr);
        // Must come before startRequest, which clears the scheduled flag: otherwise the shared
        // count of scheduled streams would not go down for this one.
        unscheduleReadStream();
    }
    startRequest();
}

void HRHTTPRequest::attemptToApplyCredentialsAndResume()
{
    std::unique_lock lock(_cancelledLock);
    // Keeps the request alive to the end of the step, even if reporting a failure makes its owner
    // let go of it.
    auto keep = self();
    if (_error || _cancelled)
        return;
    // A value of 2 marks the challenge as the proxy's; other values go to the server's side.
    runAuthenticationStep(_authenticationNeeded == 2);
}

void HRHTTPRequest::attemptToApplyProxyCredentialsAndResume()
{
    std::unique_lock lock(_cancelledLock);
    auto keep = self();
    if (_error || _cancelled)
        return;
    runAuthenticationStep(true);
}

// One step for both challenges; `proxy` picks the proxy's object, scheme, realm, credentials,
// count, session store and texts.
void HRHTTPRequest::runAuthenticationStep(bool proxy)
{
    // These are references to the members, so assigning or resetting them below changes the
    // request itself.
    auto& authentication = proxy ? _proxyAuthentication : _requestAuthentication;
    auto& scheme = proxy ? _proxyAuthenticationScheme : _authenticationScheme;
    auto& realm = proxy ? _proxyAuthenticationRealm : _authenticationRealm;
    auto& applied = proxy ? _proxyCredentials : _requestCredentials;
    auto& retries = proxy ? _proxyAuthenticationRetryCount : _authenticationRetryCount;
    const char* applyFailure = proxy ? "Failed to apply proxy credentials to request" : "Failed to apply credentials to request";
    auto findSession = [&] { return proxy ? findSessionProxyAuthenticationCredentials() : findSessionAuthenticationCredentials(); };
    auto removeFromSession = [&](const std::shared_ptr<const CFHTTPCredentials>& credentials) {
        if (proxy)
            removeProxyAuthenticationCredentialsFromSessionStore(credentials);
        else
            removeAuthenticationCredentialsFromSessionStore(credentials);
    };

    if (_error || _cancelled)
        return;
    // Null when the step resumes after the user was asked, because cancelLoad has already dropped
    // the stream. The challenge object kept from the first pass is then used as it is.
    auto response = _readStream ? _readStream->responseHeader() : nullptr;
    if (!authentication) {
        if (response)
            authentication = CFHTTPAuthentication::createFromResponse(*response);
        if (!authentication) {
            cancelLoad();
            failWithError(HRMakeError(HRInternalErrorWhileApplyingCredentialsType, "Failed to get authentication object from response headers"));
            return;
        }
        scheme = authentication->method();
    } else if (response) {
        // A further answer is fed to the same object, which is how it learns that the credentials
        // it sent were refused and reports itself invalid below.
        authentication->updateFromResponse(*response);
    }
    // Cleared first so that a realm from an earlier challenge does not linger; schemes with an
    // account domain leave it empty.
    realm.clear();
    if (!authentication->requiresAccountDomain())
        realm = authentication->realm();

    Error validity;
    if (!authentication->isValid(&validity)) {
        // An invalid object cannot answer any more. It is dropped here, and the retry paths below
        // make a new one from the same response.
        authentication.reset();
        if (validity.code == kCFStreamErrorHTTPAuthenticationBadUserName || validity.code == kCFStreamErrorHTTPAuthenticationBadPassword) {
            // One request at a time searches and asks. A second one refused meanwhile waits here,
            // and may then find what the first has stored instead of asking again.
            std::unique_lock authLock(HRGlobals::shared().delegateAuthenticationLock);
            removeFromSession(applied);
            applied.reset();
            if (_error || _cancelled)
                return;
            if (_useSessionPersistence) {
                // The refused record was removed above, so one found here belongs to another
                // credentials object, perhaps stored by another request while this one waited.
                if (auto record = findSession()) {
                    // A fresh challenge object for the stored credentials.
                    if (response)
                        authentication = CFHTTPAuthentication::createFromResponse(*response);
                    if (authentication && applyCredentials(record->credentials, proxy)) {
                        // Released before the network is used again, so other requests waiting for
                        // credentials are not held up.
                        authLock.unlock();
                        proceedAfterAuthentication();
                        return;
                    }
                }
            }
            // Without an activity time shouldTimeOut answers false, so the request does not time
            // out while somebody types a password.
            _lastActivityTime.reset();
            // The caller is asked again: a new challenge object answers its credentials.
            if (!proxy && response)
                authentication = CFHTTPAuthentication::createFromResponse(*response);
            if (willAskDelegateForCredentials(proxy) || showAuthenticationDialog(proxy)) {
                // The proxy's challenge is read again, once, so the answer finds a fresh object.
                if (proxy && _proxyStepRepeats++ == 0) {
                    // The repeated step takes this lock itself. _proxyStepRepeats goes from 0 to 1
                    // here, so a further pass does not repeat again.
                    authLock.unlock();
                    runAuthenticationStep(true);
                }
                return;
            }
        }
        cancelLoad();
        failWithError(HRAuthenticationError());
        return;
    }
    // The answer's stream is no longer needed, as the header has been read into the challenge
    // object. A temporary upload file survives this while _authenticationNeeded is set, since the
    // body must be sent again.
    cancelLoad();
    bool ntlm = scheme == kCFHTTPAuthenticationSchemeNTLM;
    if (applied) {
        // The object is still valid although credentials were applied, as in NTLM's several
        // rounds. The first application makes the count 1, so the second round applies and makes
        // it 2; a third answer ends in failure.
        if (!(ntlm && retries >= 2) && applyCredentials(applied, proxy)) {
            proceedAfterAuthentication();
            return;
        }
        if (ntlm && retries >= 2) {
            // Two refused NTLM rounds: the credentials are wrong; a third is not tried.
            failWithError(HRAuthenticationError());
            return;
        }
        failWithError(HRMakeError(HRInternalErrorWhileApplyingCredentialsType, applyFailure));
        return;
    }
    if (!authentication->requiresUserNameAndPassword()) {
        // A scheme that needs no user name settles nothing here: fail rather than wait for ever.
        failWithError(HRAuthenticationError());
        return;
    }
    std::unique_lock authLock(HRGlobals::shared().delegateAuthenticationLock);
    if (_error || _cancelled)
        return;
    if (_useSessionPersistence) {
        // Session credentials come before the request's own. If they cannot be applied,
        // applyCredentials has dropped the record and the search goes on below.
        if (auto record = findSession()) {
            if (applyCredentials(record->credentials, proxy)) {
                authLock.unlock();
                proceedAfterAuthentication();
                return;
            }
        }
    }
    auto credentials = findCredentials(proxy);
    if (!credentials) {
        // Once somebody has been asked the step just ends; the lock is released on return, so the
        // wait for an answer does not block other requests.
        if (willAskDelegateForCredentials(proxy) || showAuthenticationDialog(proxy))
            return;
        authLock.unlock();
        failWithError(HRAuthenticationError());
        return;
    }
    bool didApply = applyCredentials(credentials, proxy);
    // Released before either outcome, since both starting and failing run code that has no need of
    // it.
    authLock.unlock();
    if (didApply)
        proceedAfterAuthentication();
    else
        failWithError(HRMakeError(HRInternalErrorWhileApplyingCredentialsType, applyFailure));
}
