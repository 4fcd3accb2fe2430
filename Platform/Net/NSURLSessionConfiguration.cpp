/*
 * Builds, copies and archives the settings a session runs with. The default and ephemeral
 * factories differ in the cache and credential storage they attach, and the background factory
 * starts from the default one and adds an identifier. Archiving writes plain values only, so
 * decoding leaves the cache and storage pointers as the object already has them.
 */
#include "Platform/Net/NSURLSessionConfiguration.h"

#include "Platform/Foundation/ClassRegistry.h"

TARVO_REGISTER_CLASS(NSURLSessionConfiguration, NSObject);

void NSURLSessionConfiguration::encodeWithCoder(NSCoder& coder) const
{
    if (!_identifier.empty())
        coder.encodeObject(_identifier, "identifier");
    coder.encodeInteger(_requestCachePolicy, "requestCachePolicy");
    coder.encodeDouble(_timeoutIntervalForRequest, "timeoutIntervalForRequest");
    coder.encodeDouble(_timeoutIntervalForResource, "timeoutIntervalForResource");
}

bool NSURLSessionConfiguration::initWithCoder(NSCoder& coder)
{
    _identifier = coder.decodeStringForKey("identifier").value_or("");
    int64_t policy = coder.decodeIntegerForKey("requestCachePolicy");
    // Only 1 and 4 are taken over from the archive. Another number, say 3, becomes
    // NSURLRequestUseProtocolCachePolicy, so the cast cannot bring in an unexpected value.
    _requestCachePolicy = policy == 1 || policy == 4 ? NSURLRequestCachePolicy(policy) : NSURLRequestUseProtocolCachePolicy;
    // A missing key keeps the value already set, by default 60 seconds here and 7 days for the
    // resource timeout below.
    if (coder.containsValueForKey("timeoutIntervalForRequest"))
        _timeoutIntervalForRequest = coder.decodeDoubleForKey("timeoutIntervalForRequest");
    if (coder.containsValueForKey("timeoutIntervalForResource"))
        _timeoutIntervalForResource = coder.decodeDoubleForKey("timeoutIntervalForResource");
    return true;
}

std::shared_ptr<NSURLSessionConfiguration> NSURLSessionConfiguration::defaultSessionConfiguration()
{
    auto configuration = std::shared_ptr<NSURLSessionConfiguration>(new NSURLSessionConfiguration);
    configuration->_URLCache = NSURLCache::sharedURLCache();
    configuration->_URLCredentialStorage = NSURLCredentialStorage::sharedCredentialStorage();
    return configuration;
}

std::shared_ptr<NSURLSessionConfiguration> NSURLSessionConfiguration::ephemeralSessionConfiguration()
{
    // The credential storage is left null, so NSURLSessionTask::credentialStorage() gives nullptr
    // for a session with this configuration.
    auto configuration = std::shared_ptr<NSURLSessionConfiguration>(new NSURLSessionConfiguration);
    // An ephemeral session keeps nothing on disk: a memory-only cache of its own.
    configuration->_URLCache = NSURLCache::make(512 * 1024, 0, "");
    return configuration;
}

std::shared_ptr<NSURLSessionConfiguration> NSURLSessionConfiguration::backgroundSessionConfiguration(
    std::string identifier)
{
    auto configuration = defaultSessionConfiguration();
    configuration->_identifier = std::move(identifier);
    return configuration;
}

// Plain settings are copied, but the cache and credential storage are shared with the source. A
// field added to the class must be added here too, or copies fall back to its default.
std::shared_ptr<NSURLSessionConfiguration> NSURLSessionConfiguration::copy() const
{
    auto configuration = std::shared_ptr<NSURLSessionConfiguration>(new NSURLSessionConfiguration);
    configuration->_identifier = _identifier;
    configuration->_URLCache = _URLCache;
    configuration->_URLCredentialStorage = _URLCredentialStorage;
    configuration->_requestCachePolicy = _requestCachePolicy;
    configuration->_timeoutIntervalForRequest = _timeoutIntervalForRequest;
    configuration->_timeoutIntervalForResource = _timeoutIntervalForResource;
    configuration->_maximumBodyLength = _maximumBodyLength;
    return configuration;
}
