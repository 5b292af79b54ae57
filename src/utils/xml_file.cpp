#include "utils/xml_file.h"

#include <string>
#include <string_view>

#include "base/utf.h"
#include "platform/file.h"

namespace vantle {
namespace {

// Replaces every CR LF of `text` by LF.
template <class Text>
void foldLineEnds(Text& text) {
    using Char = typename Text::value_type;
    if (text.find(Char('\r')) == Text::npos) return;
    auto out = text.begin();
    for (auto in = text.begin(); in != text.end(); ++in) {
        if (*in == Char('\r') && in + 1 != text.end() && in[1] == Char('\n')) continue;
        *out++ = *in;
    }
    text.erase(out, text.end());
}

void appendUtf16Bytes(std::string_view bytes, bool bigEndian, std::u16string& out) {
    out.reserve(out.size() + bytes.size() / 2 + 1);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto first = static_cast<unsigned char>(bytes[i]);
        const auto second = static_cast<unsigned char>(bytes[i + 1]);
        out.push_back(
            static_cast<char16_t>(bigEndian ? (first << 8) | second : (second << 8) | first));
    }
    // A lone last byte is no character; keep a mark of it rather than lose it.
    if (bytes.size() % 2 != 0) out.push_back(u'\uFFFD');
}

}  // namespace

// A byte-order mark decides the encoding: UTF-8, or UTF-16 of either byte
// order; without one the file is UTF-8. A file that opens but cannot be read
// to its end (an I/O error) counts as not read.
bool utilReadUTF8File(const std::u16string& path, std::u16string& out) {
    out.clear();
    try {
        std::string bytes;
        if (!platform::readFile(path, bytes)) return false;
        std::u16string text;
        const std::string_view view = bytes;
        if (view.starts_with("\xFF\xFE") || view.starts_with("\xFE\xFF")) {
            appendUtf16Bytes(view.substr(2), view[0] == '\xFE', text);
        } else {
            utf::appendUtf16(view.substr(view.starts_with("\xEF\xBB\xBF") ? 3 : 0), text);
        }
        foldLineEnds(text);
        out = std::move(text);
        return true;
    } catch (...) {
        out.clear();
        return false;
    }
}

}  // namespace vantle
