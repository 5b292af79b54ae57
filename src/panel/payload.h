// Small helpers that the panel's handlers share for reading and building
// payloads.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "base/wire_text.h"
#include "utils/payload_writer.h"
#include "utils/xml_parser.h"

namespace vantle {

// A constant of the library as a view whose length is known when it is
// compiled: made from a pointer, the traits measure a char16_t text unit by
// unit at run time.
template <std::size_t N>
constexpr std::u16string_view constantView(const char16_t (&text)[N]) {
    return {text, N - 1};
}

// The text at `query`, empty when the payload has none.
inline std::u16string textAt(const XMLParser& parser, const XQuery& query) {
    std::u16string value;
    parser.stringValueForXQuery(query, value);
    return value;
}

// The texts at several paths of one payload, read in one walk; empty where
// the payload has none.
template <std::size_t N>
std::array<std::u16string, N> textsAt(const XMLParser& parser,
                                      const std::array<const XQuery*, N>& queries) {
    std::array<std::u16string, N> values;
    std::array<bool, N> found{};
    parser.stringValuesForXQueries(queries, values, found);
    return values;
}

// The texts at several paths of one payload as UTF-8 views of it, read in one
// walk, for values that are only compared or handed on once; empty where the
// payload has none. They live as long as the parser and this object do, so
// the object stays where it was made.
template <std::size_t N>
class TextViews {
public:
    TextViews() = default;
    TextViews(const XMLParser& parser, const std::array<const XQuery*, N>& queries) {
        read(parser, queries);
    }
    TextViews(const TextViews&) = delete;
    TextViews& operator=(const TextViews&) = delete;

    void read(const XMLParser& parser, const std::array<const XQuery*, N>& queries) {
        std::array<bool, N> found{};
        parser.stringViewsForXQueries(queries, text, gathered_, found);
    }

    std::array<std::string_view, N> text{};

private:
    std::array<std::string, N> gathered_;
};

// The paths of a request about an asset, shared by the download flow and the
// analytics of the user's actions.
inline const XQuery& assetIdQuery() {
    static const XQuery query{u"//assetId"};
    return query;
}
inline const XQuery& categoryQuery() {
    static const XQuery query{u"//category"};
    return query;
}
inline const XQuery& sortQuery() {
    static const XQuery query{u"//sort"};
    return query;
}

// A request without a category is about all of them.
inline constexpr char16_t kAllCategories[] = u"all_categories";

inline std::u16string_view categoryOrAll(std::u16string_view category) {
    return category.empty() ? constantView(kAllCategories) : category;
}

// The payload of a message to the UI that carries nothing but its name.
inline constexpr char16_t kNoDataPayload[] = u"<data/>";

// What PayloadWriter(root).add(name, value).text() gives, for a notice of one
// value. A short one is written in place, into room for its longest escape:
// the notices that send it arrive on several host threads at once, and need
// no allocation for it. The names are the library's constants, their lengths
// known as they are compiled.
class OneValuePayload {
public:
    template <std::size_t R, std::size_t N>
    OneValuePayload(const char16_t (&rootName)[R], const char16_t (&childName)[N],
                    std::u16string_view value) {
        write(constantView(rootName), constantView(childName), value);
    }
    OneValuePayload(const OneValuePayload&) = delete;
    OneValuePayload& operator=(const OneValuePayload&) = delete;

    WireText text() const {
        return onHeap_.empty() ? WireText(inPlace_.data(), size_) : WireText(onHeap_);
    }

private:
    static constexpr std::size_t kInPlace = 256;

    void write(std::u16string_view root, std::u16string_view name, std::u16string_view value) {
        const std::size_t most = 2 * (root.size() + name.size()) + 10 +
                                 PayloadWriter::kMostTextUnitsPerUnit * value.size();
        if (most >= kInPlace) {  // and its NUL
            onHeap_ = PayloadWriter(root).add(name, value).text();
            return;
        }
        using namespace std::string_view_literals;
        char16_t* at = inPlace_.data();
        const auto put = [&](std::u16string_view units) {
            std::memcpy(at, units.data(), units.size() * sizeof(char16_t));
            at += units.size();
        };
        *at++ = u'<';
        put(root);
        put(u"><"sv);
        put(name);
        if (value.empty()) {
            put(u"/>"sv);
        } else {
            *at++ = u'>';
            at = PayloadWriter::writeEscapedText(value, at);
            put(u"</"sv);
            put(name);
            *at++ = u'>';
        }
        put(u"</"sv);
        put(root);
        *at++ = u'>';
        size_ = static_cast<std::size_t>(at - inPlace_.data());
        *at = u'\0';
    }

    std::array<char16_t, kInPlace> inPlace_;  // written before it is read
    std::size_t size_ = 0;
    std::u16string onHeap_;
};

}  // namespace vantle
