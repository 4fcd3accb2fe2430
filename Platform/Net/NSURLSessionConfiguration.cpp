#include "Platform/Net/NSURLSessionConfiguration.h"

std::shared_ptr<NSURLSessionConfiguration> NSURLSessionConfiguration::defaultSessionConfiguration()
{
    auto configuration = std::shared_ptr<NSURLSessionConfiguration>(new NSURLSessionConfiguration);
    configuration->_URLCache = NSURLCache::sharedURLCache();
    return configuration;
}

std::shared_ptr<NSURLSessionConfiguration> NSURLSessionConfiguration::ephemeralSessionConfiguration()
{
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

std::shared_ptr<NSURLSessionConfiguration> NSURLSessionConfiguration::copy() const
{
    auto configuration = std::shared_ptr<NSURLSessionConfiguration>(new NSURLSessionConfiguration);
    configuration->_identifier = _identifier;
    configuration->_URLCache = _URLCache;
    configuration->_requestCachePolicy = _requestCachePolicy;
    configuration->_timeoutIntervalForRequest = _timeoutIntervalForRequest;
    configuration->_timeoutIntervalForResource = _timeoutIntervalForResource;
    return configuration;
}
