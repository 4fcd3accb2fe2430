// HRFormDataRequest: a request that sends form values and files, URL-encoded or as multipart
// form data. What was collected becomes the body just before the request goes out. A multipart
// body with files or data is sent from its pieces where they are (files read as they go out, so
// a large file never sits in memory nor is copied); only a body sent compressed is first
// written to a body file.
#pragma once

#include "Libraries/HTTPRequest/HRHTTPRequest.h"

#include <mutex>
#include <variant>

enum HRPostFormat : int { HRMultipartFormDataPostFormat = 0, HRURLEncodedPostFormat = 1 };

class HRFormDataRequest : public HRHTTPRequest {
public:
    struct PostValue {
        std::string value, key;
    };
    struct FileEntry {
        // A file path, or the bytes themselves.
        std::variant<std::string, Data> data;
        std::optional<std::string> contentType, fileName;
        std::string key;
    };

    static std::shared_ptr<HRFormDataRequest> requestWithURL(const std::optional<NSURL>& url);
    HRFormDataRequest(Private, std::optional<NSURL> url);
    std::shared_ptr<HRHTTPRequest> copy() const override;

    // Values are sent as their text form.
    void addPostValue(const std::string& value, const std::string& key);
    void addPostValue(const char* value, const std::string& key) { addPostValue(std::string(value), key); }
    void addPostValue(long long value, const std::string& key) { addPostValue(std::to_string(value), key); }
    void addPostValue(double value, const std::string& key);
    template <typename T>
        requires std::is_integral_v<T>
    void addPostValue(T value, const std::string& key) { addPostValue(static_cast<long long>(value), key); }
    // Removes every value with the key, then adds the new one at the end.
    void setPostValue(const std::string& value, const std::string& key);

    void addFile(const std::string& path, const std::string& key) { addFile(path, std::nullopt, std::nullopt, key); }
    void addFile(const std::string& path, const std::optional<std::string>& fileName, const std::optional<std::string>& contentType,
        const std::string& key);
    void setFile(const std::string& path, const std::string& key) { setFile(path, std::nullopt, std::nullopt, key); }
    void setFile(const std::string& path, const std::optional<std::string>& fileName, const std::optional<std::string>& contentType,
        const std::string& key);
    void addData(const Data& data, const std::string& key) { addData(data, "file", std::nullopt, key); }
    void addData(const Data& data, const std::optional<std::string>& fileName, const std::optional<std::string>& contentType,
        const std::string& key);
    void setData(const Data& data, const std::string& key) { setData(data, "file", std::nullopt, key); }
    void setData(const Data& data, const std::optional<std::string>& fileName, const std::optional<std::string>& contentType,
        const std::string& key);

    std::vector<PostValue> postData() const;
    std::vector<FileEntry> fileData() const;
    int postFormat() const;
    void setPostFormat(int format);
    unsigned long stringEncoding() const;
    void setStringEncoding(unsigned long encoding);

    void buildPostBody() override;
    void buildURLEncodedPostBody();
    void buildMultipartFormDataPostBody();
    // Writes the text in the request's encoding (nothing when it cannot be converted).
    void appendPostString(const std::string& string);
    // Every byte but letters, digits, "-", "." and "_" as %XX; empty when the text cannot be
    // converted to the request's encoding.
    std::string encodeURL(const std::string& string) const;

    // The boundary used when no part holds it.
    static constexpr const char* defaultBoundary = "0xKhTmLbOuNdArY";
    // The boundary of the last multipart body built.
    std::string boundary() const;

private:
    // Writes the multipart body with this boundary into the parts, or into the request's body
    // when there are none; false when some part holds it (what was written must be discarded).
    bool writeMultipartBody(const std::string& boundary, HRPostBodyParts* parts);

    mutable std::mutex _formLock;
    std::optional<std::vector<PostValue>> _postData;
    std::optional<std::vector<FileEntry>> _fileData;
    int _postFormat { HRURLEncodedPostFormat };
    unsigned long _stringEncoding { NSUTF8StringEncoding };
    std::string _boundary;
};
