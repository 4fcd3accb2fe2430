// The character encoding of an HTML page's bytes, found as a browser finds it, and the page's
// text decoded and encoded again in it. One road for every reader of outside HTML (the web-page
// archive, the web view's loadData), so a page reads the same everywhere.
//
// Order: a byte-order mark; then the transport's charset (a Content-Type parameter, or the
// encoding a caller names); then a <meta> in the first 1024 bytes (or later in the head, which a
// browser changes to when it meets it); then sniffing (bytes that are UTF-8, with at least one
// multi-byte sequence and at most one bad byte to four good sequences, are UTF-8); then the
// caller's fallback. Labels are the web's ("latin1" is windows-1252, "gb2312" is
// GBK); an unknown label is passed over, as browsers pass it over. Encodings are named by their
// standard names in lower case ("utf-8", "gbk", "shift_jis", "utf-16le").
#pragma once

#include <optional>
#include <string>
#include <string_view>

enum class HTMLCharsetSource { ByteOrderMark, Transport, Meta, Sniffed, Fallback };

struct HTMLCharset {
    std::string encoding;
    HTMLCharsetSource source { HTMLCharsetSource::Fallback };
    size_t byteOrderMarkLength { 0 };
};

// The encoding a label names (white space around it and ASCII case ignored); nullopt when the
// label names none.
std::optional<std::string> HTMLEncodingForLabel(std::string_view label);
// The charset parameter of a Content-Type value, as written; empty when there is none.
std::string HTMLCharsetLabelOfContentType(std::string_view contentType);
// What a <meta> among the first 1024 bytes, or in a longer head, declares (UTF-16 declared there
// reads as UTF-8).
std::optional<std::string> HTMLEncodingFromMetaPrescan(std::string_view bytes);
// `readMeta` false for text that is not HTML (no declaration of its own is looked for).
HTMLCharset HTMLCharsetOfBytes(
    std::string_view bytes, std::string_view transportLabel, const std::string& fallbackEncoding, bool readMeta = true);
// The fallback a browser in the locale takes ("zh_CN" gbk, "zh_TW" big5, "ja" shift_jis, ...).
std::string HTMLFallbackEncodingForLocale(const std::string& localeIdentifier);
// The bytes (after any byte-order mark) as UTF-8, each invalid sequence one U+FFFD; nullopt when
// the encoding has no converter here.
std::optional<std::string> HTMLDecodeBytes(std::string_view bytes, const std::string& encoding);
// UTF-8 text in the encoding; a character the encoding cannot hold becomes a decimal character
// reference. nullopt when the encoding has no converter here.
std::optional<std::string> HTMLEncodeText(std::string_view utf8, const std::string& encoding);
// The byte-order mark that starts text in the encoding ("" for those without one).
std::string HTMLByteOrderMark(const std::string& encoding);
