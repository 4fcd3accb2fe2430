/*
 * Turns a finished data transfer into either a body for an endpoint hook or an error for the
 * delegate, and supplies the helpers endpoints use to build their calls. The argument form
 * prepares its task inside setUp(), the property form inside launch(). When the transfer ends,
 * didFinishTransfer() decodes the reply and picks the outcome. The failed() flag, shared by the
 * failure paths, keeps a second failure from being reported.
 */
#include "Networking/TRURLJSONRequest.h"

#include "Networking/TRNSURLRequestBuilder.h"
#include "Networking/TRNetworkingLog.h"
#include "Networking/TRReplyEnvelope.h"
#include "Networking/TRSessionManager.h"
#include "Networking/TRURLConstants.h"

std::shared_ptr<TRURLJSONRequest> TRURLJSONRequest::make()
{
    auto request = std::shared_ptr<TRURLJSONRequest>(new TRURLJSONRequest);
    request->makeSession();
    return request;
}

std::shared_ptr<TRURLJSONRequestDelegate> TRURLJSONRequest::jsonDelegate() const
{
    // Yields null when the delegate is gone or does not implement the JSON protocol, so callers
    // test the result.
    return std::dynamic_pointer_cast<TRURLJSONRequestDelegate>(delegate());
}

// The argument form calls the virtual request() right here, so an endpoint must have stored its
// inputs first. It cannot run in a constructor either, because makeSession() needs the object to
// be owned by a shared_ptr already.
void TRURLJSONRequest::setUp(Form form)
{
    _form = form;
    makeSession();
    if (form == Form::Argument)
        prepareTask(request());
}

void TRURLJSONRequest::loadParameters()
{
    prepareTask(request());
}

bool TRURLJSONRequest::launch()
{
    // A property-form request is built now, from the inputs as they are at launch; a request
    // already launched once keeps its finished session and starts nothing.
    if (_form == Form::Property && session() && session()->delegate() && !isLaunching() && !dataTask())
        loadParameters();
    return TRURLDataRequest::launch();
}

void TRURLJSONRequest::didReceiveJSONObject(const Value&)
{
}

void TRURLJSONRequest::didFinishTransfer(bool transferSucceeded)
{
    // Decoding comes before the success test because the delegate gets the parsed object even
    // after a failed transfer.
    auto envelope = TRReplyEnvelope::decode(data());
    if (auto delegate = jsonDelegate())
        delegate->trJSONRequestDidReceiveJSONObject(*this, envelope.object);
    // After a transfer or status failure nothing more is reported: the failure was.
    if (!transferSucceeded)
        return;
    // For example, code 200 passes the body to the hook, code 403 becomes an error with code 403
    // and the envelope's message, and a reply that is no envelope becomes code 0 without a
    // message.
    if (!envelope.isEnvelope)
        failedWithErroCode(0, std::nullopt);
    else if (envelope.code == 200)
        didReceiveJSONObject(envelope.body);
    else
        failedWithErroCode(envelope.code, envelope.message);
}

void TRURLJSONRequest::failedWithErroCode(int64_t code, const std::optional<std::string>& message)
{
    // With no delegate the request is not marked as failed either, since the flag depends on the
    // delegate's answer below.
    auto delegate = dataDelegate();
    if (!delegate || failed())
        return;
    Value info = Value::makeDictionary();
    if (message && !message->empty())
        info.set("message", *message);
    // The delegate's return value decides whether the request counts as failed; on false a later
    // failure can still be reported.
    if (delegate->trDataRequestFailedWithError(*this, Error(TRURLDataRequestErrorDomain, long(code), info)))
        setFailed(true);
}

void TRURLJSONRequest::reportWrongBody(
    const char* file, const char* function, int line, const std::string& logLine, bool logFirst)
{
    if (logFirst && !logLine.empty())
        TRNetworkingLogError(file, function, line, logLine);
    if (failed())
        return;
    if (!logFirst && !logLine.empty())
        TRNetworkingLogError(file, function, line, logLine);
    // Unlike failedWithErroCode(), this sets the flag before the delegate is called and whatever
    // it answers, even when there is no delegate.
    setFailed(true);
    if (auto delegate = dataDelegate())
        delegate->trDataRequestFailedWithError(*this, std::nullopt);
}

// With 50 records and a count of 20 the result is a new list of the first 20. A list of 20 or
// fewer comes back unchanged, which also keeps begin() + count within the list.
Value TRURLJSONRequest::pageOfAtMost(const Value& body, int count)
{
    auto list = body.array();
    if (!list || count <= 0 || list->size() <= size_t(count))
        return body;
    TR_NETWORKING_LOG_ERROR("A page of " + std::to_string(list->size()) + " records where "
        + std::to_string(count) + " were asked: the records past those are dropped");
    return Value(ValueArray(list->begin(), list->begin() + count));
}

static std::string cookie(const std::optional<std::string>& session)
{
    // Without a session id the cookie is still sent, as "u=" with nothing after it.
    return "u=" + session.value_or("");
}

Value TRURLJSONRequest::headersC()
{
    return Value::makeDictionary({ { "Cookie", cookie(TRSessionManager::defaultManager()->sessionID()) } });
}

Value TRURLJSONRequest::headersJC()
{
    return Value::makeDictionary({ { "Content-Type", "application/json" },
        { "Cookie", cookie(TRSessionManager::defaultManager()->sessionID()) } });
}

Value TRURLJSONRequest::headersJ()
{
    return Value::makeDictionary({ { "Content-Type", "application/json" } });
}

Value TRURLJSONRequest::headersJS()
{
    return Value::makeDictionary(
        { { "Content-Type", "application/json" }, { "Cookie", cookie(TRSessionManager::superSessionID()) } });
}

Value TRURLJSONRequest::headersS()
{
    return Value::makeDictionary({ { "Cookie", cookie(TRSessionManager::superSessionID()) } });
}

std::string TRURLJSONRequest::url(const char* path, const std::string& suffix)
{
    // The suffix is appended as it is, so callers include the "/" or "?" and escape inputs with
    // suffixValue().
    return TRBaseHost() + path + suffix;
}

std::string TRURLJSONRequest::suffixValue(const std::optional<std::string>& value)
{
    return value ? TRNSURLRequestBuilder::escapeComponent(*value) : std::string();
}

NSURLRequest TRURLJSONRequest::build(
    unsigned type, const std::string& urlString, Value parameters, Value headers)
{
    auto builder = TRNSURLRequestBuilder::make();
    builder->buildRequestUrlString(urlString);
    builder->buildRequestType(type);
    builder->buildRequestParameters(std::move(parameters));
    builder->buildRequestHeaderFieldInfo(std::move(headers));
    return builder->finalRequest();
}

// Order matters, because a missing value also drops the pairs after it: "userId" set, "group"
// missing and "special" set gives only "userId". Put optional keys last.
Value TRURLJSONRequest::keyByKey(std::initializer_list<std::pair<const char*, std::optional<Value>>> pairs)
{
    Value parameters = Value::makeDictionary();
    for (auto& [key, value] : pairs) {
        if (!value)
            break;
        parameters.set(key, *value);
    }
    return parameters;
}
