// Generated texts for checking a text routine that works a block of units at
// a time against the unit-at-a-time one it replaced: every length to 200 with
// each unit of care at every position, a surrogate pair and each half alone
// at every position, random mixes, and a few long texts. Each text sits at
// the end of its own allocation, at an offset that moves through every
// alignment in turn, so that AddressSanitizer sees any read past it.
#pragma once

#include <cstddef>
#include <memory>
#include <random>
#include <string>
#include <string_view>

namespace vantle {

class GeneratedTexts {
public:
    // `care`: the units the routine treats apart from the filler (lower-case
    // ASCII letters).
    explicit GeneratedTexts(std::u16string_view care) : care_(care) {}

    // Calls `check(text)` for every text; returns how many there were.
    template <class Check>
    std::size_t forEach(Check&& check) {
        std::size_t count = 0;
        auto run = [&](const std::u16string& text) {
            const std::size_t offset = count % 8;
            const auto storage = std::make_unique<char16_t[]>(offset + text.size());
            std::u16string_view placed(storage.get() + offset, text.size());
            text.copy(storage.get() + offset, text.size());
            check(placed);
            ++count;
        };
        for (std::size_t length = 0; length <= 200; ++length) {
            const std::u16string plain = filler(length);
            run(plain);
            for (std::size_t at = 0; at < length; ++at) {
                for (const char16_t& c : care_) run(with(plain, at, std::u16string_view(&c, 1)));
                for (std::u16string_view halves : {u"\xD83D", u"\xDE00"})
                    run(with(plain, at, halves));
                if (at + 1 < length) run(with(plain, at, u"\xD83D\xDE00"));
            }
        }
        std::mt19937 random(7);
        auto pick = [&](std::size_t n) {
            return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
        };
        for (int i = 0; i < 3000; ++i) run(mix(pick(300), 1 + pick(8), pick));
        for (std::size_t length : {1023u, 1024u, 1025u, 4101u, 70001u}) {
            run(filler(length));
            run(mix(length, 50, pick));
            run(mix(length, 3, pick));
        }
        return count;
    }

private:
    static std::u16string filler(std::size_t length) {
        std::u16string text(length, u'a');
        for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<char16_t>(u'a' + i % 26);
        return text;
    }

    static std::u16string with(std::u16string text, std::size_t at, std::u16string_view units) {
        for (std::size_t k = 0; k < units.size(); ++k) text[at + k] = units[k];
        return text;
    }

    // One unit in `every` (on average) a unit of care or a surrogate half.
    template <class Pick>
    std::u16string mix(std::size_t length, std::size_t every, Pick& pick) {
        std::u16string text = filler(length);
        for (char16_t& c : text) {
            if (pick(every) != 0) continue;
            const std::size_t which = pick(care_.size() + 2);
            c = which < care_.size() ? care_[which] : which == care_.size() ? 0xD83D : 0xDE00;
        }
        return text;
    }

    std::u16string care_;
};

}  // namespace vantle
