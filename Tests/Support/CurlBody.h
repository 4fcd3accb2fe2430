// libcurl's reading of a URL's body, as a careful client reads it (no proxy from the environment,
// the hang guard's timeout), with its content codings undone when asked: the reference the HTTP
// roads' reading of a body is held to. nullopt when libcurl fails it.
#pragma once

#include "Tests/Support/HangGuard.h"

#include <curl/curl.h>

#include <optional>
#include <string>

inline std::optional<std::string> libcurlBody(CURL* easy, const std::string& url, bool decode)
{
    curl_easy_reset(easy);
    std::string body;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(
        easy, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* out) {
            static_cast<std::string*>(out)->append(data, size * count);
            return size * count;
        });
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, long(hangGuardSeconds));
    if (decode)
        curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    if (curl_easy_perform(easy) != CURLE_OK)
        return std::nullopt;
    return body;
}

inline std::optional<std::string> libcurlBody(const std::string& url, bool decode)
{
    CURL* easy = curl_easy_init();
    auto body = libcurlBody(easy, url, decode);
    curl_easy_cleanup(easy);
    return body;
}
