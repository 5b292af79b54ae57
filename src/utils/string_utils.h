// Free-standing text operations of the utility library: UTF-16 <-> UTF-8 at
// the byte edges, base64 for bytes carried in XML, number parsing, GUIDs and
// the path and substring chores of the localisation dictionary.
//
// The encoding operations log their failures (level 40, component
// "StringUtils") and leave their output untouched when they return false. The
// other operations log nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vantle {

// Converts up to the first NUL of `in`. Unpaired surrogates become U+FFFD.
bool utilConvertNativeToUTF8(std::u16string_view in, std::string& out);

// Converts up to the first NUL of `in`. Ill-formed sequences become U+FFFD.
bool utilConvertUTF8ToNative(std::string_view in, std::u16string& out);

// MIME base64: lines of 76 characters joined by CR LF, "=" padding, no line
// break at the end. A null pointer or a count below 1 is refused.
bool utilEncodeDataInBase64(const unsigned char* data, int32_t count, std::string& out);
// The same text as UTF-16, appended to `out` (left as it was on failure), for
// a payload that carries it.
bool utilAppendBase64(const unsigned char* data, int32_t count, std::u16string& out);
// The base64 of the UTF-8 form of `text` up to its first NUL, appended to
// `out` as utilAppendBase64 appends it, without the UTF-8 in between; `out`
// gets room for `roomAfter` more units, so that what follows needs no new
// buffer. A text of no bytes is refused as a count below 1 is; one of more
// than 2^31 - 1 bytes is refused without a word.
bool utilAppendBase64OfUtf8(std::u16string_view text, std::u16string& out,
                            std::size_t roomAfter = 0);

// "0x"/"0X" at the very start reads hexadecimal, anything else decimal after
// optional white space and sign. No digits give 0; out of range saturates.
int64_t utilStringToInt64(std::u16string_view text);
// The same reading of a UTF-8 text (a value as the document holds it).
int64_t utilStringToInt64(std::string_view text);

// A random version-4 GUID in the braced upper-case registry form,
// "{XXXXXXXX-XXXX-4XXX-YXXX-XXXXXXXXXXXX}". Always true.
bool utilCreateGuidString(std::u16string& out);

// Joins `component` to `path` with exactly one separator, by the platform's
// rule (platform/path.h). False, with `path` unchanged, when either is empty
// or the result would not fit the platform's path limit.
bool utilAppendPath(std::u16string& path, std::u16string_view component);

// The last component of `path`; "/", "\\" and a drive colon separate. A
// trailing separator stays with the last component ("a\\b\\" gives "b\\"),
// so callers trim it. Always true.
bool utilGetFileName(std::u16string_view path, std::u16string& name);

// `text` without its leading and trailing units that occur in `set`.
std::u16string utilTrim(std::u16string_view text, std::u16string_view set);

// Replaces every occurrence of `find`, left to right; an inserted replacement
// is never searched again.
void utilReplaceAll(std::u16string& text, std::u16string_view find,
                    std::u16string_view replacement);

}  // namespace vantle
