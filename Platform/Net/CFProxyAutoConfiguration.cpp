/*
 * Works out the proxies for a URL by running a script's FindProxyForURL in an embedded Duktape
 * interpreter. Each evaluation gets its own heap, into which go two native functions, then a
 * prelude in the script language, then the caller's script, which is called with a normalised URL
 * and host. CFProxiesFromPACResult parses the text it answers. The asynchronous variant runs that
 * evaluation on one detached thread while a second waits for the result or the deadline, the two
 * meeting in one mutex-guarded block.
 */
#include "Platform/Net/CFProxyAutoConfiguration.h"

#include "Platform/Net/CFHostName.h"

#include <duktape.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <optional>
#include <thread>

namespace {

// The standard functions that need no system call, in the script language itself.
const char* pacPrelude = R"JS(
function isPlainHostName(host) { return host.indexOf('.') < 0; }
function dnsDomainIs(host, domain) { return host.length >= domain.length && host.substring(host.length - domain.length) == domain; }
function localHostOrDomainIs(host, hostdom) { return host == hostdom || hostdom.lastIndexOf(host + '.', 0) == 0; }
function isResolvable(host) { return dnsResolve(host) !== null; }
function dnsDomainLevels(host) { return host.split('.').length - 1; }
function convert_addr(ip) { var b = ip.split('.'); return ((b[0] << 24) | (b[1] << 16) | (b[2] << 8) | (b[3] << 0)) >>> 0; }
function isInNet(host, pattern, mask) {
  var ip = /^\d+\.\d+\.\d+\.\d+$/.test(host) ? host : dnsResolve(host);
  if (ip === null) return false;
  return (convert_addr(ip) & convert_addr(mask)) >>> 0 == (convert_addr(pattern) & convert_addr(mask)) >>> 0;
}
function shExpMatch(str, shexp) {
  var re = shexp.replace(/[.+^${}()|[\]\\]/g, '\\$&').replace(/\*/g, '.*').replace(/\?/g, '.');
  return new RegExp('^' + re + '$').test(str);
}
var __days = ['SUN','MON','TUE','WED','THU','FRI','SAT'];
var __months = ['JAN','FEB','MAR','APR','MAY','JUN','JUL','AUG','SEP','OCT','NOV','DEC'];
function __now(args) { var d = new Date(); var gmt = args.length && args[args.length - 1] == 'GMT'; return { d: d, gmt: gmt }; }
function weekdayRange() {
  var n = __now(arguments), day = n.gmt ? n.d.getUTCDay() : n.d.getDay();
  var a = __days.indexOf(arguments[0]), b = arguments.length > 1 && arguments[1] != 'GMT' ? __days.indexOf(arguments[1]) : a;
  return a <= b ? (day >= a && day <= b) : (day >= a || day <= b);
}
function dateRange() {
  var n = __now(arguments), d = n.d, args = Array.prototype.slice.call(arguments);
  if (n.gmt) args.pop();
  var y = n.gmt ? d.getUTCFullYear() : d.getFullYear(), m = n.gmt ? d.getUTCMonth() : d.getMonth(), day = n.gmt ? d.getUTCDate() : d.getDate();
  function val(x) { var i = __months.indexOf(x); return i >= 0 ? { m: i } : (x > 31 ? { y: x } : { d: x }); }
  if (args.length == 1) { var v = val(args[0]); return v.m !== undefined ? m == v.m : v.y !== undefined ? y == v.y : day == v.d; }
  var lo = val(args[0]), hi = val(args[args.length - 1]);
  function key(v) { return v.y !== undefined ? y : v.m !== undefined ? m : day; }
  var cur = key(lo), a = lo.y !== undefined ? lo.y : lo.m !== undefined ? lo.m : lo.d, b = hi.y !== undefined ? hi.y : hi.m !== undefined ? hi.m : hi.d;
  return a <= b ? (cur >= a && cur <= b) : (cur >= a || cur <= b);
}
function timeRange() {
  var n = __now(arguments), args = Array.prototype.slice.call(arguments);
  if (n.gmt) args.pop();
  var h = n.gmt ? n.d.getUTCHours() : n.d.getHours();
  if (args.length == 1) return h == args[0];
  return args[0] <= args[1] ? (h >= args[0] && h < args[1]) : (h >= args[0] || h < args[1]);
}
)JS";

// Gives the script the first IPv4 address found for a host, or null when the look-up fails. The
// null matters: isResolvable and isInNet in the prelude compare with it, and returning 0 here
// would hand them undefined, making unknown names look resolvable. The look-up blocks the
// evaluating thread.
duk_ret_t dnsResolve(duk_context* context)
{
    // A non-string argument raises a script error and does not come back, so this stays ahead of
    // anything that needs freeing.
    const char* host = duk_require_string(context, 0);
    addrinfo hints {};
    hints.ai_family = AF_INET;
    addrinfo* result = nullptr;
    if (::getaddrinfo(host, nullptr, &hints, &result) != 0 || !result) {
        duk_push_null(context);
        return 1;
    }
    // The address is copied out and the list freed before the push, because a Duktape push that
    // runs out of memory does not return and would skip a later free.
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr, text, sizeof text);
    ::freeaddrinfo(result);
    duk_push_string(context, text);
    return 1;
}

duk_ret_t myIpAddress(duk_context* context)
{
    duk_push_string(context, "127.0.0.1");
    return 1;
}

// The URL as the script sees it, as browsers give it: scheme and host in lower case, no user
// name or password, and for https no path or query (they travel encrypted, and a script fetched
// from the network must not read them). Rules are written for the canonical spelling, so every
// spelling of a URL takes one road.
std::string canonicalURLForScript(const NSURL& url)
{
    std::string scheme = url.scheme();
    for (auto& c : scheme)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    if (!url.hasAuthority())
        return url.absoluteString();
    std::string host = foldedHostName(url.host());
    // An IPv6 literal needs brackets before a port can follow: "::1" with port 8080 would
    // otherwise read "::1:8080". Finding a colon first also keeps front() off an empty host.
    if (host.find(':') != std::string::npos && host.front() != '[')
        host = "[" + host + "]";
    std::string text = scheme + "://" + host;
    if (url.hasPort())
        text += ":" + std::to_string(url.port());
    return text + (scheme == "https" ? std::string("/") : url.requestTarget());
}

} // namespace

Result<std::vector<CFProxy>> CFNetworkEvaluateProxyAutoConfigurationScript(
    const std::string& script, const NSURL& url)
{
    duk_context* context = duk_create_heap_default();
    if (!context)
        return Error::make(
            "kCFErrorDomainCFNetwork", kCFProxyAutoConfigurationScriptError, "No script engine");
    // Frees the heap on every return below. Return values are built before this destructor runs,
    // so error texts and the answer, which live in the heap, are still readable while they are
    // converted.
    struct Destroy {
        duk_context* c;
        ~Destroy() { duk_destroy_heap(c); }
    } destroy { context };
    duk_push_c_function(context, dnsResolve, 1);
    duk_put_global_string(context, "dnsResolve");
    duk_push_c_function(context, myIpAddress, 0);
    duk_put_global_string(context, "myIpAddress");
    if (duk_peval_string(context, pacPrelude) != 0)
        return Error::make(
            "kCFErrorDomainCFNetwork", kCFProxyAutoConfigurationScriptError, duk_safe_to_string(context, -1));
    duk_pop(context);
    // Runs in the same global scope as the prelude and after it, so a script that defines a
    // function of the same name replaces the standard one.
    if (duk_peval_lstring(context, script.data(), script.size()) != 0)
        return Error::make(
            "kCFErrorDomainCFNetwork", kCFProxyAutoConfigurationScriptError, duk_safe_to_string(context, -1));
    duk_pop(context);
    // A missing name still pushes undefined, and the type check also turns away a global that is
    // not callable. The function stays on the stack because duk_pcall expects it beneath its two
    // arguments, URL first, then host.
    if (!duk_get_global_string(context, "FindProxyForURL") || !duk_is_function(context, -1))
        return Error::make("kCFErrorDomainCFNetwork", kCFProxyAutoConfigurationScriptError,
            "The script has no FindProxyForURL");
    // Every spelling of a host takes one road: rules are written for the lower-case name.
    duk_push_string(context, canonicalURLForScript(url).c_str());
    duk_push_string(context, foldedHostName(url.host()).c_str());
    if (duk_pcall(context, 2) != 0)
        return Error::make(
            "kCFErrorDomainCFNetwork", kCFProxyAutoConfigurationScriptError, duk_safe_to_string(context, -1));
    // Nothing is coerced: a null answer is an error, not the text "null". An empty string passes
    // and gives an empty list.
    if (!duk_is_string(context, -1))
        return Error::make("kCFErrorDomainCFNetwork", kCFProxyAutoConfigurationScriptError,
            "FindProxyForURL answered no text");
    return CFProxiesFromPACResult(duk_get_string(context, -1));
}

void CFNetworkExecuteProxyAutoConfigurationScript(const std::string& script, const NSURL& url,
    double timeoutSeconds, std::function<void(Result<std::vector<CFProxy>>)> completion)
{
    // Owned jointly by both threads, as either may end last: after a timeout a late worker still
    // stores its result here, and nobody reads it.
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        bool answered { false };
        std::optional<Result<std::vector<CFProxy>>> result;
    };
    auto shared = std::make_shared<Shared>();
    // The script runs on a worker of its own; a watcher hands on its answer or the timeout,
    // whichever comes first. A script that never returns keeps its worker for ever.
    std::thread([shared, script, url] {
        // Evaluated before the lock is taken. Holding the mutex here would stop the watcher from
        // waking at its deadline, since wait_for must lock again before it returns.
        auto result = CFNetworkEvaluateProxyAutoConfigurationScript(script, url);
        std::lock_guard lock(shared->mutex);
        shared->result.emplace(std::move(result));
        shared->changed.notify_all();
    }).detach();
    std::thread([shared, timeoutSeconds, completion = std::move(completion)] {
        std::unique_lock lock(shared->mutex);
        // The predicate covers an answer stored before the wait began as well as spurious
        // wake-ups. A timeout of zero or less becomes 1e9 seconds, about 31 years, so in effect no
        // limit.
        bool done = shared->changed.wait_for(lock,
            std::chrono::duration<double>(timeoutSeconds > 0 ? timeoutSeconds : 1e9),
            [&] { return shared->result.has_value(); });
        auto result = done ? std::move(*shared->result)
                           : Result<std::vector<CFProxy>>(Error::make("kCFErrorDomainCFNetwork",
                               kCFProxyAutoConfigurationTimedOut, "The proxy script did not answer in time"));
        // Released first so that a slow completion does not block a worker trying to store a late
        // result.
        lock.unlock();
        completion(std::move(result));
    }).detach();
}
