/*
 * Runs an Avahi search on a thread of its own and reports viewers that appear and vanish. Events
 * form a chain: a domain leads to a service browser, a new service to a resolver, and a resolved
 * address to the found handler. The State object is the context pointer of these callbacks and
 * holds all they share. The poll thread is started after everything else is set up and stopped
 * before anything is freed, so State needs no lock of its own.
 */
#include "Libraries/Logging/NetLogServiceBrowser.h"

#include "Platform/Foundation/NSString.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <vector>

// Callbacks hold a raw pointer to this object, so it must stay at one address until the poll
// thread has stopped; keeping it on the heap behind `_state` ensures that.
struct NetLogServiceBrowser::State {
    AvahiThreadedPoll* poll { nullptr };
    AvahiClient* client { nullptr };
    AvahiDomainBrowser* domainBrowser { nullptr };
    std::vector<AvahiServiceBrowser*> serviceBrowsers;
    std::string serviceType;
    // Without a name, any service of the type may be accepted, and the "filterClients" entry
    // decides.
    std::optional<std::string> serviceName;
    FoundHandler found;
    RemovedHandler removed;
};

namespace {

using State = NetLogServiceBrowser::State;

// Brings a name to the form used for comparison: decomposed, stripped of marks, then case-folded.
// "Café" becomes "cafe", since é splits into e and U+0301, which is dropped. When an ICU step
// fails, the form reached so far is returned.
std::u16string foldedWithoutMarks(const std::string& text)
{
    // Malformed bytes read as U+FFFD, as everywhere else: a name that is not UTF-8 must not turn
    // into an empty one that matches any other such name.
    std::u16string utf16 = utf16String(text);
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* nfd = unorm2_getNFDInstance(&status);
    // Decomposition can make UTF-16 text at most four times as long. The extra 4 keeps the buffer
    // from being empty for an empty name.
    std::u16string decomposed(utf16.size() * 4 + 4, u'\0');
    int32_t length = unorm2_normalize(nfd, reinterpret_cast<const UChar*>(utf16.data()), int32_t(utf16.size()),
        reinterpret_cast<UChar*>(decomposed.data()), int32_t(decomposed.size()), &status);
    if (U_FAILURE(status))
        return utf16;
    decomposed.resize(size_t(length));
    // Marks are dropped by code point, so that those beyond the BMP go too.
    std::u16string bare;
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U16_NEXT(decomposed.data(), i, length, c);
        // Both tests are needed, because some non-spacing marks, such as variation selectors, have
        // combining class 0.
        if (u_getCombiningClass(c) != 0 || u_charType(c) == U_NON_SPACING_MARK)
            continue;
        if (c <= 0xFFFF) {
            bare += char16_t(c);
        } else {
            bare += char16_t(U16_LEAD(c));
            bare += char16_t(U16_TRAIL(c));
        }
    }
    // Full case folding of the whole text: "ß" is "SS", and letters beyond the BMP fold too.
    std::u16string folded(bare.size() * 3 + 4, u'\0');
    status = U_ZERO_ERROR;
    length = u_strFoldCase(reinterpret_cast<UChar*>(folded.data()), int32_t(folded.size()),
        reinterpret_cast<const UChar*>(bare.data()), int32_t(bare.size()), U_FOLD_CASE_DEFAULT, &status);
    if (U_FAILURE(status))
        return bare;
    folded.resize(size_t(length));
    return folded;
}

// Receives the outcome for one service. The resolver is freed on failure as well as on success,
// since one answer is all that is wanted and no other pointer to it is kept.
void resolved(AvahiServiceResolver* resolver, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event,
    const char* name, const char*, const char*, const char*, const AvahiAddress* address, uint16_t port,
    AvahiStringList* txt, AvahiLookupResultFlags, void* context)
{
    auto* state = static_cast<State*>(context);
    if (event == AVAHI_RESOLVER_FOUND && address && name) {
        bool accepted = true;
        if (!state->serviceName) {
            // A viewer may ask to be left alone by clients that were not sent to it by name.
            if (AvahiStringList* entry = avahi_string_list_find(txt, "filterClients")) {
                char* key = nullptr;
                char* value = nullptr;
                // Success (0) hands over allocated strings, which must go back through avahi_free.
                // An entry without "=" leaves `value` null, and the viewer then counts as
                // accepted.
                if (avahi_string_list_get_pair(entry, &key, &value, nullptr) == 0) {
                    if (value && std::string(value) != "1")
                        accepted = false;
                    avahi_free(key);
                    avahi_free(value);
                }
            }
        }
        if (accepted) {
            char text[AVAHI_ADDRESS_STR_MAX];
            avahi_address_snprint(text, sizeof text, address);
            state->found({ name, text, port });
        }
    }
    avahi_service_resolver_free(resolver);
}

void serviceEvent(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event,
    const char* name, const char* type, const char* domain, AvahiLookupResultFlags, void* context)
{
    auto* state = static_cast<State*>(context);
    if (event == AVAHI_BROWSER_REMOVE && name) {
        // Removals are passed on without the name test, so the handler can get names that were
        // never reported as found and must tolerate them.
        state->removed(name);
        return;
    }
    if (event != AVAHI_BROWSER_NEW)
        return;
    if (!name)
        return;
    if (state->serviceName && !NetLogServiceBrowser::namesMatch(name, *state->serviceName))
        return;
    // The resolver is not stored: it is freed in resolved(), and one still waiting at shutdown
    // goes when avahi_client_free releases the client's objects.
    avahi_service_resolver_new(state->client, interface, protocol, name, type, domain, AVAHI_PROTO_UNSPEC,
        AvahiLookupFlags(0), resolved, state);
}

void browseDomain(State* state, const char* domain)
{
    auto* browser = avahi_service_browser_new(state->client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
        state->serviceType.c_str(), domain, AvahiLookupFlags(0), serviceEvent, state);
    if (browser)
        state->serviceBrowsers.push_back(browser);
}

void domainEvent(AvahiDomainBrowser*, AvahiIfIndex, AvahiProtocol, AvahiBrowserEvent event, const char* domain,
    AvahiLookupResultFlags, void* context)
{
    if (event == AVAHI_BROWSER_NEW && domain)
        browseDomain(static_cast<State*>(context), domain);
}

void clientEvent(AvahiClient*, AvahiClientState, void*) { }

} // namespace

bool NetLogServiceBrowser::namesMatch(const std::string& a, const std::string& b)
{
    return foldedWithoutMarks(a) == foldedWithoutMarks(b);
}

std::unique_ptr<NetLogServiceBrowser> NetLogServiceBrowser::start(const std::string& serviceType,
    bool onlyLocalDomain, std::optional<std::string> serviceName, FoundHandler found, RemovedHandler removed)
{
    std::unique_ptr<NetLogServiceBrowser> browser(new NetLogServiceBrowser);
    browser->_state = std::make_unique<State>();
    State* state = browser->_state.get();
    state->serviceType = serviceType;
    state->serviceName = std::move(serviceName);
    state->found = std::move(found);
    state->removed = std::move(removed);
    state->poll = avahi_threaded_poll_new();
    // On this and the later early returns, `browser` is destroyed and its destructor frees
    // whatever had been created by then.
    if (!state->poll)
        return nullptr;
    int error = 0;
    state->client = avahi_client_new(avahi_threaded_poll_get(state->poll), AvahiClientFlags(0), clientEvent, state, &error);
    if (!state->client)
        return nullptr;
    if (onlyLocalDomain) {
        browseDomain(state, "local");
        // Here the single browser is the whole search, so its failure ends the start. In the other
        // branch a failed default domain is tolerated, because domainEvent can still add more.
        if (state->serviceBrowsers.empty())
            return nullptr;
    } else {
        state->domainBrowser = avahi_domain_browser_new(state->client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, nullptr,
            AVAHI_DOMAIN_BROWSER_BROWSE, AvahiLookupFlags(0), domainEvent, state);
        if (!state->domainBrowser)
            return nullptr;
        // The default domain is always browsable.
        browseDomain(state, nullptr);
    }
    // Until this call nothing runs on the poll thread, so the setup above needs no
    // avahi_threaded_poll_lock. From here on `serviceBrowsers` belongs to that thread, where
    // domainEvent appends to it.
    if (avahi_threaded_poll_start(state->poll) < 0)
        return nullptr;
    return browser;
}

NetLogServiceBrowser::~NetLogServiceBrowser()
{
    if (!_state)
        return;
    // Stopping waits for the poll thread to end, so no callback can run while things are freed. It
    // must therefore not happen from inside a found or removed handler. The browsers go before
    // their client, and the client before the poll object it is attached to.
    if (_state->poll)
        avahi_threaded_poll_stop(_state->poll);
    for (auto* browser : _state->serviceBrowsers)
        avahi_service_browser_free(browser);
    if (_state->domainBrowser)
        avahi_domain_browser_free(_state->domainBrowser);
    if (_state->client)
        avahi_client_free(_state->client);
    if (_state->poll)
        avahi_threaded_poll_free(_state->poll);
}
