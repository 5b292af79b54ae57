#include "services/localization_dictionary.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "runtime/message_manager.h"
#include "services/peers.h"
#include "utils/payload_writer.h"
#include "utils/string_utils.h"
#include "utils/xml_parser.h"

namespace vantle {
namespace {

constexpr char16_t kDictionaryFolderName[] = u"Dictionary";
constexpr char16_t kRequestTail[] = u"</data></localizeData></localize>";
constexpr char16_t kKeyPrefixStart[] = u"$$$/QOVA/";

// Texts compared as bytes: the unit-by-unit comparison of char16_t strings
// costs a few instructions a unit, and every request compares a hundred.
bool same(std::u16string_view a, std::u16string_view b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) == 0);
}

bool startsWith(std::u16string_view text, std::u16string_view start) {
    return text.size() >= start.size() && same(text.substr(0, start.size()), start);
}

struct Entry {
    std::u16string_view key;
    std::u16string_view defaultText;
    bool isEntry = true;  // false: the text is returned as it is
    bool blank = false;   // the key has blanks to take out
};

// How many units from `from` on an entry's key part can pass over: none is
// an "=", a blank or a brace. Eight at a time where the processor has SSE2;
// the units after the last whole eight are left to the caller.
std::size_t plainKeyUnits(std::u16string_view text, std::size_t from) {
    std::size_t at = from;
#if defined(__SSE2__)
    const __m128i equals = _mm_set1_epi16(u'=');
    const __m128i blank = _mm_set1_epi16(u' ');
    const __m128i open = _mm_set1_epi16(u'{');
    const __m128i close = _mm_set1_epi16(u'}');
    for (; at + 8 <= text.size(); at += 8) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
        const __m128i special = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi16(units, equals), _mm_cmpeq_epi16(units, blank)),
            _mm_or_si128(_mm_cmpeq_epi16(units, open), _mm_cmpeq_epi16(units, close)));
        if (const int mask = _mm_movemask_epi8(special))
            return at + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask))) / 2 -
                   from;
    }
#else
    (void)text;
#endif
    return at - from;
}

// "key=default" splits at the first "=" after position 0; without one the
// text is both key and default. An "=" inside the first "{|" ... "}" span
// belongs to a formatting construct, not to an entry; such a span opens
// before the "=", so only the key part is searched for it. One pass over the
// key part finds the "=", the blanks and the span.
Entry splitEntry(std::u16string_view text) {
    constexpr std::size_t kNone = std::u16string_view::npos;
    const std::size_t size = text.size();
    std::size_t equals = 0;
    std::size_t open = kNone;
    bool closedBeforeEquals = false;
    bool blank = false;
    for (; equals < size; ++equals) {
        equals += plainKeyUnits(text, equals);
        if (equals == size) break;
        const char16_t c = text[equals];
        if (c == u'=') break;
        if (c == u' ')
            blank = true;
        else if (c == u'{' && open == kNone && equals + 1 < size && text[equals + 1] == u'|')
            open = equals;
        else if (c == u'}' && open != kNone)
            closedBeforeEquals = true;
    }
    if (equals == size) return {text, text, true, blank};
    if (equals == 0) return {text, text, true, text.find(u' ') != kNone};
    if (open != kNone && !closedBeforeEquals && text.find(u'}', equals) != kNone)
        return {text, text, false};
    return {text.substr(0, equals), text.substr(equals + 1), true, blank};
}

// Whether a unit of an answer is one the parser would give back as it is:
// not a control or line end, markup, a reference, the "]" of "]]>", a
// surrogate or a unit XML cannot hold.
constexpr bool plainAnswerUnit(char16_t c) {
    return c >= 0x20 && c != u'<' && c != u'&' && c != u']' && (c < 0xD800 || c >= 0xE000) &&
           c <= 0xFFFD;
}

#if defined(__SSE2__)
// The same for eight units: a mask of those that are not.
int unplainAnswerUnits(__m128i units) {
    // Unsigned comparisons as signed ones, with the top bit flipped.
    const __m128i flip = _mm_set1_epi16(static_cast<short>(0x8000));
    const __m128i flipped = _mm_xor_si128(units, flip);
    const __m128i control = _mm_cmplt_epi16(flipped, _mm_set1_epi16(0x20 - 0x8000));
    const __m128i unheld = _mm_cmpgt_epi16(flipped, _mm_set1_epi16(0xFFFD - 0x8000));
    const __m128i surrogate = _mm_cmplt_epi16(
        _mm_xor_si128(_mm_sub_epi16(units, _mm_set1_epi16(static_cast<short>(0xD800))), flip),
        _mm_set1_epi16(0x800 - 0x8000));
    const __m128i markup = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(units, _mm_set1_epi16(u'<')),
                                                     _mm_cmpeq_epi16(units, _mm_set1_epi16(u'&'))),
                                        _mm_cmpeq_epi16(units, _mm_set1_epi16(u']')));
    return _mm_movemask_epi8(
        _mm_or_si128(_mm_or_si128(control, unheld), _mm_or_si128(surrogate, markup)));
}
#endif

// The reply as the localisation manager writes it: the one element and its
// text, with nothing to unescape, normalise or check. Any other reply goes
// through the parser.
std::optional<std::u16string_view> plainAnswer(std::u16string_view reply) {
    constexpr std::u16string_view kOpen = u"<localizedData><data>";
    constexpr std::u16string_view kClose = u"</data></localizedData>";
    if (reply.size() <= kOpen.size() + kClose.size() || !startsWith(reply, kOpen) ||
        !same(reply.substr(reply.size() - kClose.size()), kClose))
        return std::nullopt;
    const std::u16string_view text =
        reply.substr(kOpen.size(), reply.size() - kOpen.size() - kClose.size());
    bool blankOnly = true;
    std::size_t at = 0;
#if defined(__SSE2__)
    const __m128i blank = _mm_set1_epi16(u' ');
    for (; at + 8 <= text.size(); at += 8) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
        if (unplainAnswerUnits(units) != 0) return std::nullopt;
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(units, blank)) != 0xFFFF) blankOnly = false;
    }
#endif
    for (; at < text.size(); ++at) {
        if (!plainAnswerUnit(text[at])) return std::nullopt;
        if (text[at] != u' ') blankOnly = false;
    }
    // A text of blanks alone is no text to the parser.
    if (blankOnly) return std::nullopt;
    return text;
}

std::u16string parsedAnswer(std::u16string_view reply) {
    static const XQuery kLocalizedData{u"//localizedData/data"};
    XMLParser answer;
    std::u16string text;
    if (answer.initWithXMLString(reply)) answer.stringValueForXQuery(kLocalizedData, text);
    return text;
}

// An element of the request with its text: "<name/>" when the text is empty.
void appendElement(std::u16string& out, std::u16string_view name, std::u16string_view value) {
    out.push_back(u'<');
    out.append(name);
    if (value.empty()) {
        out.append(u"/>");
        return;
    }
    out.push_back(u'>');
    PayloadWriter::appendEscapedText(value, out);
    out.append(u"</");
    out.append(name);
    out.push_back(u'>');
}

std::u16string decimal(std::size_t number) {
    const std::string digits = std::to_string(number);
    return std::u16string(digits.begin(), digits.end());
}

}  // namespace

// What an entry costs the cache besides its texts: its index node and bucket,
// the block of its texts, the allocator's headers of each allocation.
constexpr std::size_t kEntryOverhead = 160;
// The bound counts each text as a string of its own would hold it, at least
// the units a string keeps in place; and the entry as the two strings, a
// flag and the padding after it. Entries are not counted by their layout, so
// that the same keys leave the cache in the same order as they always have.
const std::size_t kTextsInPlace = std::u16string().capacity();
constexpr std::size_t kCountedEntry = 2 * sizeof(std::u16string) + alignof(std::u16string);

std::size_t LocalizationDictionary::Cached::bytes() const {
    const std::size_t units =
        std::max(keySize, kTextsInPlace) + std::max(answerIsKey ? 0 : textSize, kTextsInPlace);
    return kCountedEntry + kEntryOverhead + units * sizeof(char16_t);
}

std::u16string LocalizationDictionary::localize(std::u16string_view entry, KeyOrigin origin) {
    std::u16string uncached;
    const std::u16string_view text = lookUp(entry, origin, uncached);
    return uncached.empty() ? std::u16string(text) : std::move(uncached);
}

std::u16string_view LocalizationDictionary::localizedView(std::u16string_view entry) {
    std::u16string uncached;  // stays empty: the panel's own keys are always kept
    return lookUp(entry, KeyOrigin::panel, uncached);
}

LocalizationDictionary::HashedKey::HashedKey(std::u16string_view text)
    : key(text), hash(nameHash(text)) {}

bool LocalizationDictionary::KeyEqual::same(std::u16string_view a, std::u16string_view b) {
    return vantle::same(a, b);
}

std::u16string_view LocalizationDictionary::lookUp(std::u16string_view entryText, KeyOrigin origin,
                                                   std::u16string& uncached) {
    if (entryText.empty()) return {};
    const Entry entry = splitEntry(entryText);
    if (!entry.isEntry) return entryText;

    // Keys are written without blanks; most have none to take out.
    std::u16string stripped;
    std::u16string_view key = entry.key;
    if (entry.blank) {
        stripped = key;
        utilReplaceAll(stripped, u" ", u"");
        key = stripped;
    }
    if (key.empty()) return entryText;

    // A key is asked for once while it is cached, whether or not a
    // translation came.
    const HashedKey hashed(key);
    if (const Cached* cached = find(hashed, origin)) return cached->answer();
    if (owner_ == nullptr) return entryText;

    const std::u16string_view folder = dictionaryPath();
    if (keyPrefix_.empty()) {
        std::u16string folderName;
        utilGetFileName(owner_->appletDIR, folderName);
        keyPrefix_ = kKeyPrefixStart + utilTrim(folderName, u"/\\") + u"/";
    }
    // Entries written with the full prefix and bare ones reach the same keys.
    const std::u16string_view prefix =
        startsWith(key, keyPrefix_) ? std::u16string_view() : std::u16string_view(keyPrefix_);

    // The answer is cached while the host still holds its reply.
    std::u16string_view result;
    bool answered = false;
    auto settle = [&](std::u16string_view answer) {
        answered = true;
        const std::u16string_view text = answer.empty() ? entry.defaultText : answer;
        // A message delivered during the request may have cached the key since.
        if (const Cached* cached = find(hashed, origin)) {
            result = cached->answer();
            return;
        }
        const bool answerIsKey = same(text, key);
        if (const Cached* kept = store(key, text, answerIsKey, origin)) {
            result = kept->answer();
            return;
        }
        uncached.assign(answerIsKey ? key : text);
        result = uncached;
    };
    request(prefix, key, folder, settle);
    if (!answered) settle({});  // a sender that had no reply to hand over
    return result;
}

std::u16string_view LocalizationDictionary::dictionaryPath() {
    if (!same(owner_->appletDIR, folderOf_)) {
        std::u16string folder = owner_->getResourceDirectory();
        utilAppendPath(folder, kDictionaryFolderName);
        folderOf_ = owner_->appletDIR;
        folder_ = std::move(folder);
    }
    return folder_;
}

const LocalizationDictionary::Cached* LocalizationDictionary::find(const HashedKey& key,
                                                                   KeyOrigin origin) {
    const auto found = index_.find(key);
    if (found == index_.end()) return nullptr;
    Cached& entry = found->second;
    if (entry.fromMessage && origin == KeyOrigin::panel) {
        // The panel needs it too: from now on it stays.
        unlink(entry);
        messageBytes_ -= entry.bytes();
        entry.fromMessage = false;
    } else if (entry.fromMessage && newest_ != &entry) {
        unlink(entry);
        linkNewest(entry);
    }
    return &entry;
}

const LocalizationDictionary::Cached* LocalizationDictionary::store(std::u16string_view key,
                                                                    std::u16string_view text,
                                                                    bool answerIsKey,
                                                                    KeyOrigin origin) {
    Cached made;
    made.keySize = key.size();
    made.textSize = answerIsKey ? 0 : text.size();
    made.answerIsKey = answerIsKey;
    made.fromMessage = origin == KeyOrigin::message;
    const std::size_t bytes = made.bytes();
    if (made.fromMessage && (key.size() > kLongestCachedKey || bytes > kMessageBytes))
        return nullptr;

    // Made apart and indexed before it is linked, so that an allocation that
    // fails on the way leaves the cache as it was.
    made.texts.reset(new char16_t[made.keySize + made.textSize]);
    key.copy(made.texts.get(), made.keySize);
    if (!answerIsKey) text.copy(made.texts.get() + made.keySize, made.textSize);
    // The panel's own keys alone are near a hundred: room for them at once.
    if (index_.empty()) index_.reserve(128);
    const std::u16string_view ownKey = made.key();
    Cached& entry = index_.emplace(ownKey, std::move(made)).first->second;
    if (!entry.fromMessage) return &entry;

    linkNewest(entry);
    messageBytes_ += bytes;
    // The newest entry fits the bound alone, so it is never the one to go.
    while (messageEntries_ > kMessageEntries || messageBytes_ > kMessageBytes) {
        Cached& oldest = *oldest_;
        messageBytes_ -= oldest.bytes();
        unlink(oldest);
        index_.erase(index_.find(oldest.key()));
    }
    return &entry;
}

void LocalizationDictionary::linkNewest(Cached& entry) {
    entry.older = newest_;
    entry.newer = nullptr;
    if (newest_ != nullptr) newest_->newer = &entry;
    newest_ = &entry;
    if (oldest_ == nullptr) oldest_ = &entry;
    ++messageEntries_;
}

void LocalizationDictionary::unlink(Cached& entry) {
    (entry.newer != nullptr ? entry.newer->older : newest_) = entry.older;
    (entry.older != nullptr ? entry.older->newer : oldest_) = entry.newer;
    entry.newer = entry.older = nullptr;
    --messageEntries_;
}

std::u16string LocalizationDictionary::localizeFormat(
    std::u16string_view entry, std::initializer_list<std::u16string_view> arguments) {
    std::u16string result = localize(entry);
    std::size_t number = 0;
    std::u16string placeholder;
    for (std::u16string_view argument : arguments) {
        placeholder.clear();
        placeholder.push_back(u'{');
        placeholder.append(decimal(number++)).push_back(u'}');
        utilReplaceAll(result, placeholder, argument);
    }
    return result;
}

std::u16string LocalizationDictionary::requestLocalizedString(
    std::u16string_view fullKey, std::u16string_view dictionaryFolder) {
    if (fullKey.empty() || owner_ == nullptr) return {};
    std::u16string text;
    request({}, fullKey, dictionaryFolder, [&](std::u16string_view answer) { text = answer; });
    return text;
}

void LocalizationDictionary::request(std::u16string_view prefix, std::u16string_view key,
                                     std::u16string_view folder, ReplyReader readAnswer) {
    // The identity comes from the host's start-up arguments; it is added as
    // element text, so that whatever it holds cannot change the document.
    const std::u16string_view madeOf[] = {owner_->appletID, owner_->appletVersion, folder};
    if (!std::equal(std::begin(madeOf), std::end(madeOf), std::begin(headOf_), same)) {
        std::u16string head = u"<localize>";
        appendElement(head, u"appletID", madeOf[0]);
        appendElement(head, u"appletVersion", madeOf[1]);
        appendElement(head, u"path", madeOf[2]);
        head.append(u"<localizeData><data>");
        std::copy(std::begin(madeOf), std::end(madeOf), std::begin(headOf_));
        head_ = std::move(head);
    }
    std::u16string own;
    std::u16string& payload = requesting_ ? own : request_;
    payload.assign(head_);
    PayloadWriter::appendEscapedText(prefix, payload);
    PayloadWriter::appendEscapedText(key, payload);
    payload.append(kRequestTail);

    // The shared buffer stays with the host until its answer is read.
    struct Requesting {
        bool& flag;
        bool was = flag;
        explicit Requesting(bool& f) : flag(f) { flag = true; }
        ~Requesting() { flag = was; }
    } requesting(requesting_);
    owner_->sendToAppletReading(peer::loc::kAppletID, peer::kVersion, peer::loc::kLocalizeData,
                                payload, [&](std::u16string_view reply) {
                                    if (const auto plain = plainAnswer(reply))
                                        readAnswer(*plain);
                                    else
                                        readAnswer(parsedAnswer(reply));
                                });
}

std::u16string LocalizationDictionary::localizedText(std::u16string_view reply) {
    if (const std::optional<std::u16string_view> plain = plainAnswer(reply))
        return std::u16string(*plain);
    return parsedAnswer(reply);
}

}  // namespace vantle
