// TRURLJSONRequest: a data request that unwraps the service's reply envelope (TRReplyEnvelope).
// After the data request's reporting, the delegate's trJSONRequestDidReceiveJSONObject gets the
// whole parsed reply (always, also after a failed transfer). Then, only when the transfer
// succeeded with status 200: an envelope with "code" 200 hands its body to the endpoint's hook
// didReceiveJSONObject; any other code, or a reply that is not an envelope, is reported once
// as an error of the domain "TRURLDataRequestErrorDomain" with the code (0 for no envelope) and
// the user-info key "message" holding a non-empty "msg".
//
// The endpoint classes derive from it. Their inputs are read when the URL request is built: at
// construction for the argument form, at launch for the property form (which overrides
// request() and sets usesLaunchTimeParameters).
#pragma once

#include "Networking/TRURLDataRequest.h"
#include "Platform/Foundation/Value.h"

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

class TRURLJSONRequest;

#define TR_REPORT_WRONG_BODY(line, logFirst) reportWrongBody(__FILE__, __func__, __LINE__, (line), (logFirst))

class TRURLJSONRequestDelegate : public virtual TRURLDataRequestDelegate {
public:
    virtual void trJSONRequestDidReceiveJSONObject(TRURLJSONRequest&, const Value&) { }
};

class TRURLJSONRequest : public TRURLDataRequest {
public:
    static std::shared_ptr<TRURLJSONRequest> make();

    bool launch() override;
    // The endpoint's hook for a successful envelope's body (no value for a null or missing body).
    virtual void didReceiveJSONObject(const Value& body);

protected:
    TRURLJSONRequest() = default;
    std::shared_ptr<TRURLJSONRequestDelegate> jsonDelegate() const;
    void didFinishTransfer(bool transferSucceeded) override;
    void failedWithErroCode(int64_t code, const std::optional<std::string>& message);

    // Endpoint support.
    enum class Form { Argument, Property };
    // The URL request of the call, built from the current inputs.
    virtual NSURLRequest request() { return NSURLRequest(); }
    // Finishes construction: makes the session and, for the argument form, the task at once.
    void setUp(Form form);
    // For the property form, at launch: builds the request and its task from the inputs now.
    virtual void loadParameters();
    // A body of the wrong kind: one error line (when given) and, unless the request has
    // already failed, one failure without an error. `logFirst` writes the line even when the
    // request has already failed.
    void reportWrongBody(
        const char* file, const char* function, int line, const std::string& logLine, bool logFirst);

    // The header sets of the service's calls.
    static Value headersC(); // Cookie "u=<session id>"
    static Value headersJC(); // JSON content type and the session Cookie
    static Value headersJ(); // JSON content type only
    static Value headersJS(); // JSON content type and the registration token as Cookie
    static Value headersS(); // the registration token as Cookie only
    // Base host + path + suffix.
    static std::string url(const char* path, const std::string& suffix = {});
    // An input put into a path suffix: escaped, and empty when missing.
    static std::string suffixValue(const std::optional<std::string>& value);
    static std::string boolText(bool value) { return value ? "true" : "false"; }
    // A page's records, at most `count` of them (all when `count` is not positive, or the body is
    // no list). The screens store a page on the main queue: a reply far longer than the page asked
    // for would hold the screen for seconds, so the rest is dropped (and logged).
    static Value pageOfAtMost(const Value& body, int count);
    // How a body is quoted in an error line.
    static std::string describe(const Value& body) { return body.isNil() ? "(null)" : body.description(); }
    // Parameters built key by key: the first missing value ends the list.
    static Value keyByKey(std::initializer_list<std::pair<const char*, std::optional<Value>>> pairs);
    static std::optional<Value> text(const std::optional<std::string>& value)
    {
        return value ? std::optional<Value>(Value(*value)) : std::nullopt;
    }
    static bool hasText(const std::optional<std::string>& value) { return value && !value->empty(); }
    static NSURLRequest build(unsigned type, const std::string& urlString, Value parameters, Value headers);

private:
    Form _form { Form::Argument };
};
