// PayloadWriter: the one way the library builds a payload. It writes the
// UTF-16 text straight, exactly as the document wrapper would serialise the
// same tree (no declaration, no indentation, "<name/>" for an element without
// content, pugixml's escaping), without a document, a parse or a conversion.
//
// Element and attribute names are the library's own constants, written as
// they are and held as views until their elements close, so they must outlive
// the writer. Values may be any text: a unit that XML cannot hold (a control
// character, U+FFFE, U+FFFF, an unpaired surrogate) is written as U+FFFD, so
// that every payload is well-formed.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

// The serialisation of a document's root element, made once when a text is
// stored so that it can be appended to payloads as it is; none when the text
// is not one well-formed document.
// Booleans in payloads.
inline const char16_t* boolText(bool value) {
    return value ? u"true" : u"false";
}

using SerializedElement = std::optional<std::u16string>;
SerializedElement serializeElement(std::u16string_view xml);

class PayloadWriter {
public:
    // Opens the root element `root`; text() closes it.
    explicit PayloadWriter(std::u16string_view root);

    // A child element of the innermost open element with `value` as its text
    // ("<name/>" for an empty value).
    PayloadWriter& add(std::u16string_view name, std::u16string_view value);
    // A child element whose text `write` appends to the payload as it is, for
    // a text that needs no escaping by the way it is made (base64). Nothing
    // is written, and false returned, when `write` returns false.
    template <class Write>
    bool addPlain(std::u16string_view name, Write&& write) {
        endStartTag();
        const std::size_t mark = out_.size();
        out_.push_back(u'<');
        out_.append(name);
        out_.push_back(u'>');
        const std::size_t text = out_.size();
        if (!write(out_)) {
            out_.resize(mark);
            return false;
        }
        if (out_.size() == text) {
            out_.resize(mark);
            add(name, {});
            return true;
        }
        out_.append(u"</");
        out_.append(name);
        out_.push_back(u'>');
        return true;
    }
    // Opens a child element; attributes may follow until it gets content.
    PayloadWriter& open(std::u16string_view name);
    // An attribute of the element just opened.
    PayloadWriter& attribute(std::u16string_view name, std::u16string_view value);
    // Text content of the innermost open element.
    PayloadWriter& text(std::u16string_view value);
    // The same for a value held as UTF-8 (a view of a parsed document): the
    // text that text() writes for its UTF-16, converted and escaped at once.
    PayloadWriter& textFromUtf8(std::string_view value);
    PayloadWriter& close();
    // Appends a stored element as the next child. A text that was not a
    // document appends nothing and logs what the document wrapper logs when
    // asked to append such a text.
    PayloadWriter& append(const SerializedElement& element);

    // Closes every open element and hands the payload over; the writer is
    // empty afterwards.
    std::u16string text();

    // The text of a value in element content or in an attribute value.
    static void appendEscapedText(std::u16string_view value, std::u16string& out);
    static void appendEscapedAttribute(std::u16string_view value, std::u16string& out);
    // appendEscapedText into room of kMostTextUnitsPerUnit units for each of
    // the value's; gives the end of what it wrote.
    static constexpr std::size_t kMostTextUnitsPerUnit = 5;  // "&amp;"
    static char16_t* writeEscapedText(std::u16string_view value, char16_t* out);
    // appendEscapedText of the value's UTF-16, written from its UTF-8.
    static void appendEscapedTextFromUtf8(std::string_view value, std::u16string& out);

private:
    void endStartTag();

    std::u16string out_;
    // The open elements: payloads nest a few levels, held in place; deeper
    // ones go on the heap.
    std::array<std::u16string_view, 8> openInPlace_;
    std::vector<std::u16string_view> openDeeper_;
    std::size_t depth_ = 0;
    // The start tag of the innermost element still lacks its '>'.
    bool startOpen_ = false;
};

}  // namespace vantle
