// String encodings by the platform's numbers, IANA charset names through ICU, decoding to
// UTF-8, and our own table of MIME types by file extension.
#pragma once

#include "Platform/Foundation/Data.h"

#include <optional>
#include <string>

using NSStringEncoding = unsigned long;
inline constexpr NSStringEncoding NSASCIIStringEncoding = 1;
inline constexpr NSStringEncoding NSUTF8StringEncodingValue = 4;
inline constexpr NSStringEncoding NSISOLatin1StringEncodingValue = 5;
inline constexpr NSStringEncoding NSUTF16StringEncoding = 10;
inline constexpr NSStringEncoding NSWindowsCP1252StringEncoding = 12;

// The platform's number for an IANA charset name ("utf-8", "ISO-8859-1", "gb2312", aliases
// included); nullopt for a name ICU does not know or the platform has no number for.
std::optional<NSStringEncoding> encodingForIANACharsetName(const std::string& name);
// The bytes as UTF-8 text; nullopt when they are not valid in that encoding.
std::optional<std::string> stringFromDataWithEncoding(const Data& data, NSStringEncoding encoding);
// UTF-8 text in the encoding's bytes; nullopt when the encoding is unknown or cannot hold a
// character of the text.
std::optional<Data> dataFromStringWithEncoding(const std::string& text, NSStringEncoding encoding);
// The IANA charset name of an encoding, in lower case ("utf-8", "iso-8859-1", "gb18030").
std::optional<std::string> IANACharsetNameForEncoding(NSStringEncoding encoding);
// The MIME type for a path extension (case ignored); nullopt when the table has none.
std::optional<std::string> mimeTypeForPathExtension(const std::string& extension);
