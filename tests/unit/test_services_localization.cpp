/*
 * Checks how a LocalizationDictionary splits an entry into key and default text, asks the
 * localization peer for the key and caches the answer. The owner supplies the applet's identity
 * and folder, so it has to be started before a dictionary uses it. A test sets the fake host's
 * reply, calls localize and compares the text and the keys requested. The last tests cover the
 * bounded part of the cache that holds keys coming from messages, apart from the keys of the
 * panel.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>

#include "in_process_host.h"
#include "services/localization_dictionary.h"
#include "services/peers.h"
#include "test_paths.h"

using namespace vantle;
using namespace vantle::test;

namespace {

class LocalizationTest : public ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        // Comes after the base class's SetUp and gives the owner the identity and folder that
        // appear in the requests.
        startManager(owner);
    }

    static void translateTo(std::optional<std::u16string> reply) {
        gHost.answer(peer::loc::kAppletID, peer::loc::kLocalizeData, std::move(reply));
    }
    // The text is inserted unescaped, so a caller passes it as XML: "Vantle &amp; Co" stands for
    // "Vantle & Co".
    static std::optional<std::u16string> translation(std::u16string_view text) {
        return u"<localizedData><data>" + std::u16string(text) + u"</data></localizedData>";
    }

    // The keys asked for, in order.
    static std::vector<std::string> requestedKeys() {
        std::vector<std::string> keys;
        for (const SentMessage& m : gHost.sentNamed(peer::loc::kLocalizeData)) {
            const Payload payload = parsePayload(m.payload);
            // The key is the last row of a request. A payload that yields no rows is listed as
            // "(none)" instead of reading from an empty list.
            keys.push_back(payload.rows.empty() ? "(none)" : payload.rows.back().second);
        }
        return keys;
    }

    ProcessMessageManager owner;
};

// The part before "=" is the key and the part after it is the default text, used because no
// translation is set. That default is cached like a real answer.
TEST_F(LocalizationTest, EachKeyIsRequestedOnceWithTheFullRequest) {
    LocalizationDictionary dictionary(&owner);
    EXPECT_EQ(u8(dictionary.localize(u"$$$/QOVA/VantlePanel/TabName=Vantle")), "Vantle");
    // A translation that turns up later changes nothing: the answer is cached.
    translateTo(translation(u"Vantle (de)"));
    EXPECT_EQ(u8(dictionary.localize(u"$$$/QOVA/VantlePanel/TabName=Vantle")), "Vantle");

    const SentMessage& m = onlySent();
    EXPECT_EQ(u8(m.targetKind), "Applet");
    EXPECT_EQ(u8(m.targetAppletID), u8(peer::loc::kAppletID));
    EXPECT_EQ(u8(m.targetAppletVersion), "1.0");
    EXPECT_EQ(m.async, 0);
    const Payload payload = parsePayload(m.payload);
    EXPECT_EQ(payload.root, "localize");
    // The request holds the bare key; the default text "Vantle" is not sent. The path is the
    // owner's folder with the resource and dictionary parts appended.
    EXPECT_EQ(
        payload.rows,
        (Rows{
            {"appletID", u8(kTestAppletID)},
            {"appletVersion", "2.5"},
            {"path", joinedPath("/opt/talvo/applets/VantlePanel", {"resource", "Dictionary"})},
            {"localizeData", ""},
            {"localizeData/data", "$$$/QOVA/VantlePanel/TabName"},
        }));
}

TEST_F(LocalizationTest, AnIdentityWithMarkupCannotChangeTheRequest) {
    // Changed after the start and before the first request. Parsing must give back the same text,
    // so the identity has to be escaped in the payload.
    owner.appletID = u"Panel&<x/>";
    LocalizationDictionary dictionary(&owner);
    dictionary.localize(u"TabName=Vantle");
    const Payload payload = parsePayload(onlySent().payload);
    ASSERT_FALSE(payload.rows.empty());
    EXPECT_EQ(payload.rows.front(),
              (std::pair<std::string, std::string>{"appletID", "Panel&<x/>"}));
}

TEST_F(LocalizationTest, EntryFormsWithoutTranslation) {
    struct Case {
        const char16_t* entry;
        const char* result;
        const char* requestedKey;  // null: nothing is asked for
    };
    // The split is at the first "=", so "Key=a=b" gives the key "Key" and the text "a=b". A
    // leading "=" does not split. Spaces are dropped from the key but kept in the text. An "="
    // inside a closed "{|...}" is no separator, while one after an unclosed "{|" is. If no key
    // remains, as in "   = x", the entry is returned unchanged and nothing is requested.
    const Case cases[] = {
        {u"DownloadLimitDlgHeader", "DownloadLimitDlgHeader",
         "$$$/QOVA/VantlePanel/DownloadLimitDlgHeader"},
        {u"$$$/QOVA/VantlePanel/TabName=Vantle", "Vantle", "$$$/QOVA/VantlePanel/TabName"},
        {u"Tab Name  X=Vantle  Panel", "Vantle  Panel", "$$$/QOVA/VantlePanel/TabNameX"},
        {u"Key=a=b", "a=b", "$$$/QOVA/VantlePanel/Key"},
        {u"=abc", "=abc", "$$$/QOVA/VantlePanel/=abc"},
        {u"Key=", "", "$$$/QOVA/VantlePanel/Key"},
        {u"Count {|plural=one}", "Count {|plural=one}", nullptr},
        {u"{|a=b", "b", "$$$/QOVA/VantlePanel/{|a"},
        {u"Key=v {|x=y}", "v {|x=y}", "$$$/QOVA/VantlePanel/Key"},
        {u"{|x} k=v", "v", "$$$/QOVA/VantlePanel/{|x}k"},
        {u"   = x", "   = x", nullptr},
        {u"", "", nullptr},
    };
    for (const Case& c : cases) {
        gHost.reset();
        // A new dictionary for each case, because a key cached by an earlier case would not be
        // requested again.
        LocalizationDictionary dictionary(&owner);
        EXPECT_EQ(u8(dictionary.localize(c.entry)), c.result) << u8(c.entry);
        EXPECT_EQ(requestedKeys(), c.requestedKey ? std::vector<std::string>{c.requestedKey}
                                                  : std::vector<std::string>{})
            << u8(c.entry);
    }
}

// "My Key" and "MyKey" become the same cached key, so the second call returns the first one's
// "Hello World" and its own default "Other" is not used.
TEST_F(LocalizationTest, SpacesAreRemovedFromTheCachedKey) {
    LocalizationDictionary dictionary(&owner);
    translateTo(std::nullopt);
    EXPECT_EQ(u8(dictionary.localize(u"My Key=Hello World")), "Hello World");
    EXPECT_EQ(u8(dictionary.localize(u"MyKey=Other")), "Hello World");
    EXPECT_EQ(requestedKeys(), std::vector<std::string>{"$$$/QOVA/VantlePanel/MyKey"});
}

// The first two replies do carry a translation: entities are decoded, and the localizedData
// element may be nested deeper. An empty data element counts as no translation.
TEST_F(LocalizationTest, RepliesThatCarryNoTranslationGiveTheDefault) {
    const std::pair<std::optional<std::u16string>, const char*> cases[] = {
        {translation(u"Vantle &amp; Co"), "Vantle & Co"},
        {u"<reply><localizedData><data>Deep</data></localizedData></reply>", "Deep"},
        {translation(u""), "Vantle"},
        {u"<localizedData/>", "Vantle"},
        {u"<other><data>x</data></other>", "Vantle"},
        {u"not xml <", "Vantle"},
        {u"", "Vantle"},
        {std::nullopt, "Vantle"},
    };
    for (const auto& [reply, result] : cases) {
        gHost.reset();
        translateTo(reply);
        LocalizationDictionary dictionary(&owner);
        EXPECT_EQ(u8(dictionary.localize(u"TabName=Vantle")), result)
            << u8(reply.value_or(u"(null)"));
    }
}

// The prefix uses the last part of the folder, with either kind of separator and with or without
// one at the end.
TEST_F(LocalizationTest, FolderFormsGiveTheSamePrefix) {
    for (const char16_t* dir :
         {u"/opt/talvo/applets/VantlePanel", u"/opt/talvo/applets/VantlePanel/",
          u"C:\\Talvo\\applets\\VantlePanel\\", u"VantlePanel"}) {
        gHost.reset();
        // Each folder needs a manager of its own, as the fixture's owner has already been started
        // with the usual one.
        ProcessMessageManager manager;
        startManager(manager, dir);
        LocalizationDictionary dictionary(&manager);
        dictionary.localize(u"TabName=Vantle");
        EXPECT_EQ(u8(dictionary.keyPrefix()), "$$$/QOVA/VantlePanel/") << u8(dir);
        EXPECT_EQ(requestedKeys(), std::vector<std::string>{"$$$/QOVA/VantlePanel/TabName"});
    }
}

// A placeholder without an argument stays and a surplus argument is ignored. Arguments are put in
// one after the other: "{0}!" first becomes "{0}{1}!", and then {1} becomes "y", giving "{0}y!".
// An argument's own number is not replaced again, but a later number inside it is.
TEST_F(LocalizationTest, FormatReplacesNumberedPlaceholders) {
    struct Case {
        const char16_t* translated;
        std::initializer_list<std::u16string_view> arguments;
        const char* result;
    };
    const Case cases[] = {
        {u"{0} of {1} files", {u"3", u"7"}, "3 of 7 files"},
        {u"{0} of {1} files", {u"3"}, "3 of {1} files"},
        {u"{0} of {1} files", {}, "{0} of {1} files"},
        {u"{0} and {0}", {u"x", u"surplus"}, "x and x"},
        {u"{0}!", {u"{0}{1}", u"y"}, "{0}y!"},
        {u"{1}{0}", {u"a", u"b"}, "ba"},
    };
    for (const Case& c : cases) {
        gHost.reset();
        translateTo(translation(c.translated));
        LocalizationDictionary dictionary(&owner);
        EXPECT_EQ(u8(dictionary.localizeFormat(u"Files=unused", c.arguments)), c.result)
            << u8(c.translated);
    }
}

// Without an owner the entry is not even split, so the key and the "=" stay in the result.
// localizeFormat still fills in its arguments, as "K=3 files" shows.
TEST_F(LocalizationTest, WithoutOwnerEveryTextComesBackUnchanged) {
    LocalizationDictionary dictionary;
    for (const char16_t* entry : {u"TabName=Vantle", u"DownloadLimitDlgHeader", u"", u"a {|b=c}"})
        EXPECT_EQ(u8(dictionary.localize(entry)), u8(entry));
    EXPECT_EQ(u8(dictionary.localizeFormat(u"K={0} files", {u"3"})), "K=3 files");
    EXPECT_TRUE(gHost.sent.empty());
}

// An empty key is refused before anything is sent, even when a folder is given.
TEST_F(LocalizationTest, EmptyKeyIsNotRequested) {
    LocalizationDictionary dictionary(&owner);
    EXPECT_EQ(u8(dictionary.requestLocalizedString(u"", u"/dir")), "");
    EXPECT_TRUE(gHost.sent.empty());
}

std::u16string number(int n) {
    const std::string digits = std::to_string(n);
    // Decimal digits and the minus sign are ASCII, so widening each char gives the right UTF-16
    // text.
    return std::u16string(digits.begin(), digits.end());
}

// Keys from messages stay within the bound by number and by bytes; a key the
// panel needs too leaves that part and stays.
TEST_F(LocalizationTest, KeysFromMessagesStayWithinTheBound) {
    translateTo(std::nullopt);
    LocalizationDictionary dictionary(&owner);
    // Stored first among the message keys, so it is among those pushed out by the many keys that
    // follow. The end of the test relies on this.
    dictionary.localize(u"Shared=Text", KeyOrigin::message);
    for (int i = 0; i < 3000; ++i) dictionary.localize(u"key" + number(i), KeyOrigin::message);
    EXPECT_EQ(dictionary.messageEntries(), LocalizationDictionary::kMessageEntries);
    EXPECT_LE(dictionary.messageBytes(), LocalizationDictionary::kMessageBytes);

    // Each of these keys takes at least 1000 * 2 = 2000 bytes, so the byte bound is reached before
    // the entry bound. The check against 3'000 shows that no more is dropped than is needed to
    // make room.
    const std::u16string longKey(1'000, u'k');
    for (int i = 0; i < 3000; ++i) dictionary.localize(longKey + number(i), KeyOrigin::message);
    EXPECT_LT(dictionary.messageEntries(), LocalizationDictionary::kMessageEntries);
    EXPECT_LE(dictionary.messageBytes(), LocalizationDictionary::kMessageBytes);
    EXPECT_GT(dictionary.messageBytes(), LocalizationDictionary::kMessageBytes - 3'000);

    gHost.reset();
    translateTo(std::nullopt);
    dictionary.localize(u"Panel=Text");
    // A message asking for a key the panel already uses does not move it into the bounded part.
    dictionary.localize(u"Panel=Text", KeyOrigin::message);
    const std::size_t before = dictionary.messageEntries();
    dictionary.localize(longKey, KeyOrigin::message);
    // The call before this one adds the long key and pushes out one older entry, leaving the count
    // as it was. Handing the key to the panel then takes it out of the bounded part, hence one
    // less.
    dictionary.localize(longKey, KeyOrigin::panel);  // from now on the panel's
    EXPECT_EQ(dictionary.messageEntries(), before - 1);
    // Enough new keys to push out the older message entries. The panel's two keys must survive
    // this, so afterwards only "Shared" is requested again.
    for (int i = 0; i < 3000; ++i) dictionary.localize(number(i), KeyOrigin::message);
    gHost.reset();
    dictionary.localize(u"Panel=Text", KeyOrigin::message);
    dictionary.localize(longKey, KeyOrigin::message);
    dictionary.localize(u"Shared=Text", KeyOrigin::message);
    EXPECT_EQ(requestedKeys(), std::vector<std::string>{"$$$/QOVA/VantlePanel/Shared"});
}

// Without "=" and without a translation the answer equals the key. One copy takes 2000 bytes and
// must stay under 2400 with its overhead, whereas two copies would need 4000.
TEST_F(LocalizationTest, AKeyStoredAsItsOwnAnswerIsStoredOnce) {
    translateTo(std::nullopt);
    LocalizationDictionary dictionary(&owner);
    const std::u16string key(1'000, u'k');
    dictionary.localize(key, KeyOrigin::message);
    EXPECT_LT(dictionary.messageBytes(), key.size() * sizeof(char16_t) + 400);
    translateTo(translation(u"other"));
    dictionary.localize(key + u"2", KeyOrigin::message);
    // The second key has a different answer, and its own 2002 bytes are counted on top of the
    // first key's 2000.
    EXPECT_GT(dictionary.messageBytes(), 2 * key.size() * sizeof(char16_t));
}

// An answer larger than the whole bound is used and not kept.
TEST_F(LocalizationTest, AnAnswerOverTheBoundIsNotKept) {
    // At two bytes per character the text alone fills the bound, and the key comes on top of it.
    const std::u16string huge(LocalizationDictionary::kMessageBytes / 2, u'h');
    translateTo(translation(huge));
    LocalizationDictionary dictionary(&owner);
    EXPECT_EQ(dictionary.localize(u"Big=small", KeyOrigin::message), huge);
    EXPECT_EQ(dictionary.localize(u"Big=small", KeyOrigin::message), huge);
    EXPECT_EQ(dictionary.messageEntries(), 0u);
    // Nothing was kept, so the second call had to ask again.
    EXPECT_EQ(requestedKeys().size(), 2u);
}

}  // namespace
