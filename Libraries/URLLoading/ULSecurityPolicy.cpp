/*
 * Decides whether a server's certificate chain is acceptable and turns the answer into a
 * credential for a challenge. A policy holds pinned certificates and the public keys drawn from
 * them, replaced as a pair by one setter. Default pins come from .cer files in a directory, cached
 * for the process under a lock and copied into policies made with a pinning mode. Evaluation takes
 * the platform's verdict first, then the pins, then, when asked, the host name.
 */
#include "Libraries/URLLoading/ULSecurityPolicy.h"

#include "Platform/Foundation/NSBundle.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

namespace {

// The directory the pins come from and the list read from it, made on first use after a change.
struct DefaultPins {
    std::mutex lock;
    std::string directory;
    // An empty optional means not read yet; an empty list means the directory was read and gave no
    // pins, and it is not read again.
    std::optional<std::vector<Data>> certificates;
};

DefaultPins& defaultPins()
{
    static auto* pins = new DefaultPins;
    return *pins;
}

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

std::vector<std::string> labels(const std::string& text)
{
    std::vector<std::string> out;
    size_t at = 0;
    for (;;) {
        size_t dot = text.find('.', at);
        out.push_back(text.substr(at, dot == std::string::npos ? std::string::npos : dot - at));
        if (dot == std::string::npos)
            return out;
        at = dot + 1;
    }
}

} // namespace

void ULSecurityPolicy::setDefaultPinnedCertificatesDirectory(std::string directory)
{
    auto& pins = defaultPins();
    std::lock_guard guard(pins.lock);
    pins.directory = std::move(directory);
    // Policies already made keep the pins they were given; only later reads see the new directory.
    pins.certificates.reset();
}

std::vector<Data> ULSecurityPolicy::defaultPinnedCertificates()
{
    auto& pins = defaultPins();
    std::lock_guard guard(pins.lock);
    if (pins.certificates)
        return *pins.certificates;
    std::string directory = pins.directory;
    if (directory.empty())
        if (auto bundle = NSBundle::mainBundle())
            directory = bundle->resourcePath();
    // With an error code the iterator gives an empty range for a directory that cannot be opened,
    // where the other form would throw.
    std::error_code ignored;
    std::vector<std::filesystem::path> files;
    for (auto& entry : std::filesystem::directory_iterator(directory, ignored))
        if (entry.path().extension() == ".cer")
            files.push_back(entry.path());
    // Directory order is unspecified, so the list is sorted to be the same on each run.
    std::sort(files.begin(), files.end());
    std::vector<Data> list;
    for (auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        list.push_back(Data(std::move(bytes)));
    }
    pins.certificates = list;
    return list;
}

std::shared_ptr<ULSecurityPolicy> ULSecurityPolicy::defaultPolicy() { return std::make_shared<ULSecurityPolicy>(); }

std::shared_ptr<ULSecurityPolicy> ULSecurityPolicy::policyWithPinningMode(ULSSLPinningMode mode)
{
    auto policy = std::make_shared<ULSecurityPolicy>();
    policy->_SSLPinningMode = mode;
    policy->_validatesDomainName = true;
    policy->setPinnedCertificates(defaultPinnedCertificates());
    return policy;
}

void ULSecurityPolicy::setPinnedCertificates(std::optional<std::vector<Data>> certificates)
{
    _pinnedCertificates = std::move(certificates);
    if (!_pinnedCertificates) {
        // Keys left from the old certificates would still match in public-key mode, so they go
        // too.
        _pinnedPublicKeys.reset();
        return;
    }
    std::vector<Data> keys;
    // A certificate whose key cannot be read is skipped, so the key list can be shorter than the
    // certificate list.
    for (auto& der : *_pinnedCertificates)
        if (auto key = SecCertificateCopyPublicKey(der))
            keys.push_back(std::move(*key));
    _pinnedPublicKeys = std::move(keys);
}

bool ULDomainMatchesSubject(const std::string& domain, const std::string& subject)
{
    std::string host = lower(domain), name = lower(subject);
    if (host == name)
        return true;
    // Equal label counts make a star stand for exactly one label: "*.example.com" takes
    // "api.example.com", three labels each, but not "example.com" with two.
    auto hostLabels = labels(host), nameLabels = labels(name);
    if (hostLabels.size() != nameLabels.size())
        return false;
    for (size_t i = 0; i < hostLabels.size(); ++i)
        if (hostLabels[i] != nameLabels[i] && hostLabels[i] != "*" && nameLabels[i] != "*")
            return false;
    return true;
}

bool ULSecurityPolicy::evaluateServerTrust(const SecTrust& serverTrust, const std::optional<std::string>& domain) const
{
    if (_SSLPinningMode == ULSSLPinningModeNone && _allowInvalidCertificates)
        return true;
    SecTrustResultType result = serverTrust.evaluate();
    bool trusted = result == kSecTrustResultProceed || result == kSecTrustResultUnspecified;
    // With invalid certificates allowed, a failed evaluation still goes on to the pins, which then
    // decide.
    if (!trusted && !_allowInvalidCertificates)
        return false;

    const auto& chain = serverTrust.certificates();
    bool accepted = false;
    switch (_SSLPinningMode) {
    case ULSSLPinningModeNone:
        accepted = true;
        break;
    case ULSSLPinningModePublicKey: {
        std::vector<Data> serverKeys;
        for (auto& certificate : chain)
            if (auto key = SecCertificateCopyPublicKey(certificate))
                serverKeys.push_back(std::move(*key));
        if (!_validatesCertificateChain && !serverKeys.empty())
            serverKeys.resize(1);
        size_t matches = 0;
        for (auto& key : serverKeys)
            for (auto& pinned : _pinnedPublicKeys.value_or(std::vector<Data> {}))
                if (key == pinned)
                    ++matches;
        // With chain validation on, a chain of three whose keys are each pinned once gives 3
        // matches and passes; one unpinned key leaves 2, which refuses.
        accepted = matches > 0 && (!_validatesCertificateChain || matches == chain.size());
        break;
    }
    case ULSSLPinningModeCertificate: {
        const auto pinned = _pinnedCertificates.value_or(std::vector<Data> {});
        auto isPinned = [&](const Data& c) { return std::find(pinned.begin(), pinned.end(), c) != pinned.end(); };
        if (_validatesCertificateChain) {
            size_t matches = size_t(std::count_if(chain.begin(), chain.end(), isPinned));
            // Testing matches > 0 refuses an empty chain, where 0 == 0 alone would pass.
            accepted = matches > 0 && matches == chain.size();
        } else {
            accepted = !chain.empty() && isPinned(chain.front());
        }
        break;
    }
    default:
        accepted = false;
    }
    // The host check can turn an accepted chain down but not rescue a refused one.
    if (accepted && domain && _validatesDomainName)
        accepted = !chain.empty() && ULDomainMatchesSubject(*domain, SecCertificateCopySubjectSummary(chain.front()));
    return accepted;
}

std::optional<NSURLCredential> ULServerTrustCredential(const ULSecurityPolicy& policy, const NSURLAuthenticationChallenge& challenge)
{
    const auto& space = challenge.protectionSpace;
    if (!space.serverTrust || !policy.evaluateServerTrust(*space.serverTrust, space.host))
        return std::nullopt;
    return NSURLCredential::credentialForTrust(*space.serverTrust);
}
