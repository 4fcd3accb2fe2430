// Response serializers: check a response against the status codes and content types a client
// accepts and turn the body into an object. Serializers hold no locks: configure one, then use it
// from any thread. Failures come back through the error out-parameter, never as exceptions.
#pragma once

#include "Platform/Foundation/NSCoder.h"

#include "Libraries/URLLoading/ULNetworking.h"
#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/Object.h"

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class UIImage;

// What a serializer gives: a value (JSON, property list, or the body as data) or an object (an
// image, an XML parser); neither is nil.
struct ULResponseObject {
    Value value;
    std::shared_ptr<Object> object;

    bool isNil() const { return value.isMissing() && !object; }
    template <typename T>
    std::shared_ptr<T> objectAs() const { return std::dynamic_pointer_cast<T>(object); }
};

class ULURLResponseSerialization {
public:
    virtual ~ULURLResponseSerialization() = default;
    virtual ULResponseObject responseObjectForResponse(
        const std::optional<NSHTTPURLResponse>& response, const Data& data, std::optional<Error>& error) const = 0;
};

// Archived (NSCoding, keyed): the acceptable codes and types; subclasses add their own settings.
class ULHTTPResponseSerializer : public Object, public ULURLResponseSerialization, public NSCoding {
public:
    static std::shared_ptr<ULHTTPResponseSerializer> serializer();
    static std::shared_ptr<ULHTTPResponseSerializer> make() { return serializer(); }
    void encodeWithCoder(NSCoder& coder) const override;
    bool initWithCoder(NSCoder& coder) override;
    // A new serializer of the same class; what it carries is the class's to say.
    virtual std::shared_ptr<ULHTTPResponseSerializer> copy() const;

    // False when the response is refused; `error` then holds the last error built (none when
    // only an empty body's content type was refused).
    bool validateResponse(const std::optional<NSHTTPURLResponse>& response, const Data& data, std::optional<Error>& error) const;
    ULResponseObject responseObjectForResponse(
        const std::optional<NSHTTPURLResponse>& response, const Data& data, std::optional<Error>& error) const override;

    unsigned long stringEncoding() const { return _stringEncoding; }
    void setStringEncoding(unsigned long encoding) { _stringEncoding = encoding; }
    // Unset accepts every status (every type).
    const std::optional<std::set<long>>& acceptableStatusCodes() const { return _acceptableStatusCodes; }
    void setAcceptableStatusCodes(std::optional<std::set<long>> codes) { _acceptableStatusCodes = std::move(codes); }
    const std::optional<std::set<std::string>>& acceptableContentTypes() const { return _acceptableContentTypes; }
    void setAcceptableContentTypes(std::optional<std::set<std::string>> types) { _acceptableContentTypes = std::move(types); }

    ULHTTPResponseSerializer();

private:
    unsigned long _stringEncoding { 4 };
    std::optional<std::set<long>> _acceptableStatusCodes;
    std::optional<std::set<std::string>> _acceptableContentTypes;
};

class ULJSONResponseSerializer final : public ULHTTPResponseSerializer {
public:
    static std::shared_ptr<ULJSONResponseSerializer> serializer();
    static std::shared_ptr<ULJSONResponseSerializer> serializerWithReadingOptions(unsigned options);
    std::shared_ptr<ULHTTPResponseSerializer> copy() const override;
    static std::shared_ptr<ULJSONResponseSerializer> make() { return serializer(); }
    void encodeWithCoder(NSCoder& coder) const override;
    bool initWithCoder(NSCoder& coder) override;
    ULResponseObject responseObjectForResponse(
        const std::optional<NSHTTPURLResponse>& response, const Data& data, std::optional<Error>& error) const override;

    unsigned readingOptions() const { return _readingOptions; }
    void setReadingOptions(unsigned options) { _readingOptions = options; }

    ULJSONResponseSerializer();

private:
    unsigned _readingOptions { 0 };
};

// The XML serializer's object: a parser over the body, not yet run. parse() reads the document
// and answers the root element with its attributes, text and children as a value tree
// ("name", "attributes", "text", "children").
class ULXMLParser final : public Object {
public:
    static std::shared_ptr<ULXMLParser> make(Data data);
    Result<Value> parse() const;
    const Data& data() const { return _data; }

private:
    explicit ULXMLParser(Data data) : _data(std::move(data)) { }
    Data _data;
};

class ULXMLParserResponseSerializer final : public ULHTTPResponseSerializer {
public:
    static std::shared_ptr<ULXMLParserResponseSerializer> serializer();
    std::shared_ptr<ULHTTPResponseSerializer> copy() const override;
    static std::shared_ptr<ULXMLParserResponseSerializer> make() { return serializer(); }
    ULResponseObject responseObjectForResponse(
        const std::optional<NSHTTPURLResponse>& response, const Data& data, std::optional<Error>& error) const override;

    ULXMLParserResponseSerializer();
};

class ULPropertyListResponseSerializer final : public ULHTTPResponseSerializer {
public:
    static std::shared_ptr<ULPropertyListResponseSerializer> serializer();
    static std::shared_ptr<ULPropertyListResponseSerializer> serializerWithFormat(unsigned format, unsigned readOptions);
    std::shared_ptr<ULHTTPResponseSerializer> copy() const override;
    static std::shared_ptr<ULPropertyListResponseSerializer> make() { return serializer(); }
    void encodeWithCoder(NSCoder& coder) const override;
    bool initWithCoder(NSCoder& coder) override;
    ULResponseObject responseObjectForResponse(
        const std::optional<NSHTTPURLResponse>& response, const Data& data, std::optional<Error>& error) const override;

    unsigned format() const { return _format; }
    void setFormat(unsigned format) { _format = format; }
    unsigned readOptions() const { return _readOptions; }
    void setReadOptions(unsigned options) { _readOptions = options; }

    ULPropertyListResponseSerializer();

private:
    unsigned _format { 0 };
    unsigned _readOptions { 0 };
};

class ULImageResponseSerializer final : public ULHTTPResponseSerializer {
public:
    static std::shared_ptr<ULImageResponseSerializer> serializer();
    std::shared_ptr<ULHTTPResponseSerializer> copy() const override;
    static std::shared_ptr<ULImageResponseSerializer> make() { return serializer(); }
    void encodeWithCoder(NSCoder& coder) const override;
    bool initWithCoder(NSCoder& coder) override;
    ULResponseObject responseObjectForResponse(
        const std::optional<NSHTTPURLResponse>& response, const Data& data, std::optional<Error>& error) const override;

    float imageScale() const { return _imageScale; }
    void setImageScale(float scale) { _imageScale = scale; }
    bool automaticallyInflatesResponseImage() const { return _automaticallyInflatesResponseImage; }
    void setAutomaticallyInflatesResponseImage(bool inflates) { _automaticallyInflatesResponseImage = inflates; }

    // How many pictures were decoded by this process's image serializers (each decode counted),
    // so a test can see that a large picture is decoded once.
    static unsigned long decodeCount();

    ULImageResponseSerializer();

private:
    float _imageScale { 2 };
    bool _automaticallyInflatesResponseImage { true };
};

class ULCompoundResponseSerializer final : public ULHTTPResponseSerializer {
public:
    static std::shared_ptr<ULCompoundResponseSerializer> compoundSerializerWithResponseSerializers(
        std::vector<std::shared_ptr<ULHTTPResponseSerializer>> serializers);
    std::shared_ptr<ULHTTPResponseSerializer> copy() const override;
    static std::shared_ptr<ULCompoundResponseSerializer> make() { return compoundSerializerWithResponseSerializers({}); }
    void encodeWithCoder(NSCoder& coder) const override;
    bool initWithCoder(NSCoder& coder) override;
    ULResponseObject responseObjectForResponse(
        const std::optional<NSHTTPURLResponse>& response, const Data& data, std::optional<Error>& error) const override;

    const std::vector<std::shared_ptr<ULHTTPResponseSerializer>>& responseSerializers() const { return _responseSerializers; }

    ULCompoundResponseSerializer() = default;

private:
    std::vector<std::shared_ptr<ULHTTPResponseSerializer>> _responseSerializers;
};
