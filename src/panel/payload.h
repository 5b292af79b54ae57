// Small helpers that the panel's handlers share for reading and building
// payloads.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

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
// value, written into one buffer of its size (escapes aside) without the
// writer's bookkeeping. The names are the library's constants, their lengths
// known as they are compiled (the traits measure a char16_t text unit by unit).
template <std::size_t R, std::size_t N>
std::u16string oneValuePayload(const char16_t (&rootName)[R], const char16_t (&childName)[N],
                               std::u16string_view value) {
    const std::u16string_view root(rootName, R - 1);
    const std::u16string_view name(childName, N - 1);
    std::u16string out;
    out.reserve(2 * (root.size() + name.size()) + value.size() + 10);
    out.push_back(u'<');
    out.append(root);
    out.append(u"><", 2);
    out.append(name);
    if (value.empty()) {
        out.append(u"/>", 2);
    } else {
        out.push_back(u'>');
        PayloadWriter::appendEscapedText(value, out);
        out.append(u"</", 2);
        out.append(name);
        out.push_back(u'>');
    }
    out.append(u"</", 2);
    out.append(root);
    out.push_back(u'>');
    return out;
}

}  // namespace vantle
