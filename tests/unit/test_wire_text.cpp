#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "base/wire_text.h"
#include "generated_texts.h"

namespace vantle {
namespace {

// The length of every generated text, NUL-terminated at the end of its own
// allocation at every alignment, as the unit-at-a-time scan measures it.
// Units with a zero byte must not pass for the NUL.
TEST(WireText, LengthAsTheUnitAtATimeScan) {
    GeneratedTexts texts(u"\u0100\uFF00\u00FF\u8000\uFFFF");
    std::size_t offset = 0;
    const std::size_t count = texts.forEach([&](std::u16string_view text) {
        offset = (offset + 1) % 8;
        const auto storage = std::make_unique<char16_t[]>(offset + text.size() + 1);
        char16_t* const placed = storage.get() + offset;
        text.copy(placed, text.size());
        placed[text.size()] = u'\0';
        ASSERT_EQ(textLength(placed), text.size());
        ASSERT_EQ(textLengthByUnits(placed), text.size());
        EXPECT_EQ(WireText(placed).view(), text);
    });
    std::printf("compared %zu texts\n", count);
}

}  // namespace
}  // namespace vantle
