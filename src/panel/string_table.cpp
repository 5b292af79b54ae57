// The UI string table: every text the panel's user interface shows, localised
// here and handed to the UI in its start-up data.
#include <algorithm>
#include <array>
#include <string_view>

#include "base/log.h"
#include "panel/processor.h"

namespace vantle {
namespace {

// A text held in one of the processor's slots; `id` is the name under which
// the UI receives it (empty: not published), `welcome` marks the texts shown
// only until the user's first download.
struct SlotEntry {
    std::size_t slot;
    const char16_t* entry;
    std::u16string_view id;
    bool welcome;
};

// In lookup order; rows 21 and 22 fill slot 21 before slot 20.
constexpr SlotEntry kSlotEntries[] = {
    {0, u"$$$/QOVA/VantlePanel/TabName=Vantle", u"", false},
    {1, u"$$$/QOVA/VantlePanel/SortMenu=Sort", u"", false},
    {2, u"$$$/QOVA/VantlePanel/SortFeatured=Featured", u"", false},
    {3, u"$$$/QOVA/VantlePanel/SortRecent=Recent", u"", false},
    {4, u"$$$/QOVA/VantlePanel/SortDownloaded=Downloaded", u"", false},
    {5, u"$$$/QOVA/VantlePanel/SearchPlaceholder=Search Vantle Assets...", u"searchPlaceholder",
     false},
    {6, u"$$$/QOVA/VantlePanel/SearchResultHeader=Results({0})", u"searchResultHeader", false},
    {7, u"$$$/QOVA/VantlePanel/WelcomeHeader=Welcome!", u"welcomeHeader", true},
    {8,
     u"$$$/QOVA/VantlePanel/WelcomeText=Vantle provides a selection of useful content licensed "
     u"for paid Lumora members, including vector objects, icons, patterns, and placement images.",
     u"welcomeText", true},
    {9,
     u"$$$/QOVA/VantlePanel/ForPlacementWelcomeText=Perfectly masked and layered RXFs including "
     u"device, branding, product, and advertising sets.",
     u"forPlacementWelcomeText", true},
    {10,
     u"$$$/QOVA/VantlePanel/UserInterfacesWelcomeText=Full kits and individual web assets like "
     u"charts, navigation, widgets, and buttons.",
     u"userInterfaceWelcomeText", true},
    {11,
     u"$$$/QOVA/VantlePanel/PatternsWelcomeText=A series of geometric, organic, textured, "
     u"illustrated, and photographic patterns.",
     u"patternsWelcomeText", true},
    {12,
     u"$$$/QOVA/VantlePanel/IconsWelcomeText=Scalable symbols ranging from simple glyphs to "
     u"dimensional icons.",
     u"iconsWelcomeText", true},
    {13,
     u"$$$/QOVA/VantlePanel/BrushesWelcomeText=Sets of art, natural media, abstract, and "
     u"textured Rastrel brushes.",
     u"brushesWelcomeText", true},
    {14, u"$$$/QOVA/VantlePanel/VectorWelcomeText=Beautifully drawn and editable vectors.",
     u"vectorShapesWelcomeText", true},
    {15, u"$$$/QOVA/VantlePanel/AllCategoriesFooterHeaderText=Want to see more assets?",
     u"allCategoriesFooterHeaderText", false},
    {16,
     u"$$$/QOVA/VantlePanel/GeneralFooterHeaderText=There are no more assets for this category.",
     u"generalFooterHeaderText", false},
    {17,
     u"$$$/QOVA/VantlePanel/FooterText=You can select categories or click the search icon to "
     u"browse an incredible selection of vector, graphics, icons, patterns, UI kits, and more.",
     u"footerText", false},
    {18, u"$$$/QOVA/VantlePanel/SearchAllVantleAssets=Search All Vantle Assets",
     u"searchAllVantleAssets", false},
    {19, u"$$$/QOVA/VantlePanel/DOWNLOADText=DOWNLOAD", u"downloadText", false},
    {21, u"$$$/QOVA/VantlePanel/ReportText=Report", u"reportText", false},
    {20, u"$$$/QOVA/VantlePanel/FNAME_LNAME=by {0}", u"byNameText", false},
    {22, u"$$$/QOVA/VantlePanel/BytesText={0} bytes", u"BytesText", false},
    {23, u"$$$/QOVA/VantlePanel/KBText={0}KB", u"KBText", false},
    {24, u"$$$/QOVA/VantlePanel/MBText={0}MB", u"MBText", false},
    {25, u"$$$/QOVA/VantlePanel/GBText={0}GB", u"GBText", false},
    {26, u"$$$/QOVA/VantlePanel/TBText={0}TB", u"TBText", false},
    {27, u"$$$/QOVA/VantlePanel/DecimalSeperator=.", u"DecimalSeperator", false},
    {28, u"$$$/QOVA/VantlePanel/DesignLibrarySyncStatusBarMessage=Indexing Lumora Libraries", u"",
     false},
};

// Texts published under a UI key; several repeat a key of the slot table and
// are answered from the dictionary's cache.
struct KeyedEntry {
    std::u16string_view uiKey;
    const char16_t* entry;
};

constexpr KeyedEntry kKeyedEntries[] = {
    {u"SortMostRelevant", u"$$$/QOVA/VantlePanel/SortMostRelevant=Most Relevant"},
    {u"LoadingErrorDlgTitle", u"$$$/QOVA/VantlePanel/LoadingErrorDlgTitle=Unable to load Vantle"},
    {u"LoadingErrorDlgDesc",
     u"$$$/QOVA/VantlePanel/LoadingErrorDlgDesc=This could be because the service is "
     u"unavailable or your machine isn't connected to the internet."},
    {u"ContactCustomerSupport",
     u"$$$/QOVA/VantlePanel/ContactCustomerSupport=Contact Customer Support"},
    {u"ReloadVantle", u"$$$/QOVA/VantlePanel/ReloadVantle=Reload Vantle"},
    {u"StatusBarStorageLimit",
     u"$$$/QOVA/VantlePanel/StatusBarStorageLimit=You have reached your storage limit"},
    {u"LearnMore", u"$$$/QOVA/VantlePanel/LearnMore=Learn More"},
    {u"SearchEmptyHeading",
     u"$$$/QOVA/VantlePanel/SearchEmptyHeading=Your search {0} did not return any assets."},
    {u"SearchEmptySubheading",
     u"$$$/QOVA/VantlePanel/SearchEmptySubHeading=Please make sure all words are spelled "
     u"correctly or try different keywords."},
    {u"LoadingErrorNotification",
     u"$$$/QOVA/VantlePanel/LoadingErrorNotification=Vantle assets are currently unavailable"},
    {u"SortFeatured", u"$$$/QOVA/VantlePanel/SortFeatured=Featured"},
    {u"SortRecent", u"$$$/QOVA/VantlePanel/SortRecent=Recent"},
    {u"SortDownloaded", u"$$$/QOVA/VantlePanel/SortDownloaded=Downloaded"},
    {u"CategoryAllCategories", u"$$$/QOVA/VantlePanel/CategoryAll=All Categories"},
    {u"CategoryForPlacement", u"$$$/QOVA/VantlePanel/CategoryPlacement=For Placement"},
    {u"CategoryIcons", u"$$$/QOVA/VantlePanel/CategoryIcons=Icons"},
    {u"CategoryPatterns", u"$$$/QOVA/VantlePanel/CategoryPatterns=Patterns"},
    {u"CategoryVectorShapes", u"$$$/QOVA/VantlePanel/CategoryVectorShapes=Vector Shapes"},
    {u"CategoryUserInterfaces", u"$$$/QOVA/VantlePanel/CategoryUserInterfaces=User Interfaces"},
    {u"CategoryBrushes", u"$$$/QOVA/VantlePanel/CategoryBrushes=Brushes"},
    {u"VantleTabText", u"$$$/QOVA/VantlePanel/TabName=Vantle"},
    {u"TileNewBadge", u"$$$/QOVA/VantlePanel/NewText=NEW"},
    {u"SortLabel", u"$$$/QOVA/VantlePanel/SortMenu=Sort"},
    {u"CategoryLabel", u"$$$/QOVA/VantlePanel/CategoryMenu=Category"},
    {u"NoPreviewAvailable", u"$$$/QOVA/VantlePanel/NoPreviewAvalaibleText=No Preview Available"},
    {u"NoFilterResultsHeader",
     u"$$$/QOVA/VantlePanel/NoFilterResultsHeader=There currently aren't any assets under this "
     u"category and sort."},
    {u"NoFilterResultsSubText",
     u"$$$/QOVA/VantlePanel/NoFilterResultsSubText=Please choose a different category or sort "
     u"to find more assets."},
    {u"DisabledByAdministrator",
     u"$$$/QOVA/VantlePanel/DisabledByAdministrator=Vantle Assets have been disabled for use by "
     u"your account administrator."},
    {u"DisabledAccessForVantle",
     u"$$$/QOVA/VantlePanel/DisabledAccessForVantle=Your account administrator has disabled "
     u"access to Vantle Assets. Please contact them to enable the service."},
    {u"DesignLibraryWelcomeHeader",
     u"$$$/QOVA/VantlePanel/DesignLibraryWelcomeHeader=Welcome to Vantle!"},
    {u"DesignLibraryWelcomeText",
     u"$$$/QOVA/VantlePanel/DesignLibraryWelcomeText=Save this asset for access across all apps "
     u"by adding it to a Library."},
    {u"DesignLibraryWelcomeFooter",
     u"$$$/QOVA/VantlePanel/DesignLibraryWelcomeFooter=This asset will also be added to the "
     u"\"Vantle Downloads\" folder in Lumora Files."},
    {u"DesignLibraryWelcomeFooterLMEPPrivate",
     u"$$$/QOVA/VantlePanel/DesignLibraryWelcomeFooterLMEPrivate=Adding assets to the \"Vantle "
     u"Downloads\" folder is currently supported for \"{0}\" sync location only. Support for "
     u"other sync locations coming soon."},
    {u"PublicCloudName", u"$$$/QOVA/VantlePanel/PublicCloudName=Lumora"},
    {u"CreateDesignLibrary", u"$$$/QOVA/VantlePanel/CreateDesignLibrary=CREATE LIBRARY"},
    {u"AddToDesignLibrary", u"$$$/QOVA/VantlePanel/AddToDesignLibrary=ADD TO LIBRARIES"},
    {u"DesignLibraryName", u"$$$/QOVA/VantlePanel/DesignLibraryName=Library Name..."},
    {u"PersonalAssets", u"$$$/QOVA/VantlePanel/PersonalAssets=LUMORA"},
    {u"AddTo", u"$$$/QOVA/VantlePanel/AddTo=ADD TO {0}"},
    {u"ContinueText", u"$$$/QOVA/VantlePanel/Continue=Continue"},
    {u"CancelText", u"$$$/QOVA/VantlePanel/Cancel=Cancel"},
    {u"DefaultLibraryName", u"$$$/QOVA/VantlePanel/DefaultLibraryName=My Library"},
    {u"RetryText", u"$$$/QOVA/VantlePanel/Retry=Retry"},
    {u"LibraryFull", u"$$$/QOVA/VantlePanel/LibraryFull=Your selected library is full"},
    {u"LibraryAdditionFailed",
     u"$$$/QOVA/VantlePanel/LibraryAdditionFailed=Unable to add asset to this library"},
    {u"LibraryGenericError",
     u"$$$/QOVA/VantlePanel/LibraryGenericError=Lumora Libraries is currently unavailable"},
    {u"TurnSyncOnHeader", u"$$$/QOVA/VantlePanel/ResumeSyncDlgTitle=Before we download your asset"},
    {u"TurnSyncOnHeaderDesc",
     u"$$$/QOVA/VantlePanel/StartSyncDlgDesc=File sync is currently off. You must turn file sync "
     u"on to download your asset to this computer."},
    {u"StartFileSyncText", u"$$$/QOVA/VantlePanel/StartFileSync=Turn File Sync On"},
    {u"ResumeSyncHeaderDesc",
     u"$$$/QOVA/VantlePanel/ResumeSyncDlgDesc=File sync is currently paused. You must turn file "
     u"sync on to download your asset to this computer."},
    {u"ResumeFileSyncText", u"$$$/QOVA/VantlePanel/ResumeFileSync=Resume file sync"},
    {u"NoAssetDownloadedHeader", u"$$$/QOVA/VantlePanel/DMA_Title=Downloading Vantle Assets"},
    {u"NoAssetDownloadedHeaderText",
     u"$$$/QOVA/VantlePanel/DMA_Desc=Assets are synced to the \"Vantle Downloads\" folder in "
     u"your Lumora Files folder."},
    {u"FreeUserHeader",
     u"$$$/QOVA/VantlePanel/PremiumFeatureDlgTitle=Vantle Assets are a premium feature"},
    {u"FreeUserHeaderText",
     u"$$$/QOVA/VantlePanel/PremiumFeatureDlgDesc=Lumora Vantle is available only to members of "
     u"the Lumora Creative and Lumora Creative Teams plans."},
    {u"UpgradeNow", u"$$$/QOVA/VantlePanel/UpgradeNow=Upgrade Now"},
    {u"DownloadLimitDlgTitle",
     u"$$$/QOVA/VantlePanel/DownloadLimitDlgTitle=You have reached your plan's download limit"},
    {u"OkGotIt", u"$$$/QOVA/VantlePanel/OkGotIt=OK, Got It"},
    {u"OutOfStorageTitle", u"$$$/QOVA/VantlePanel/OutOfStorageTitle=You are out of storage"},
    {u"OutOfStorageDesc",
     u"$$$/QOVA/VantlePanel/OutOfStorageDesc=To continue downloading assets, permanently delete "
     u"files from your files archive."},
    {u"ViewArchivedFiles", u"$$$/QOVA/VantlePanel/ViewArchivedFiles=View Archived Files"},
    {u"VantlePanelNavBarSeperator", u"$$$/QOVA/VantlePanel/VantlePanelNavBarSeperator=/"},
    {u"CloudErrorTitle", u"$$$/QOVA/VantlePanel/CloudErrorTitle"},
    {u"CloudErrorDesc", u"$$$/QOVA/VantlePanel/CloudErrorDesc"},
    {u"ReloadCloud", u"$$$/QOVA/VantlePanel/CloudErrorReload"},
};

static_assert(std::size(kSlotEntries) + std::size(kKeyedEntries) == 94);
static_assert(std::size(kKeyedEntries) == kKeyedTextCount);

// The keyed rows in the order of their UI keys, the order the UI has always
// received them in.
constexpr auto kKeyedOrder = [] {
    std::array<std::size_t, std::size(kKeyedEntries)> order{};
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [](std::size_t a, std::size_t b) {
        return kKeyedEntries[a].uiKey < kKeyedEntries[b].uiKey;
    });
    return order;
}();

constexpr bool uiKeysDistinct() {
    for (std::size_t i = 1; i < kKeyedOrder.size(); ++i)
        if (kKeyedEntries[kKeyedOrder[i - 1]].uiKey == kKeyedEntries[kKeyedOrder[i]].uiKey)
            return false;
    return true;
}
static_assert(uiKeysDistinct(), "each UI key is published once");

void appendLoc(PayloadWriter& localizedStrings, std::u16string_view id, std::u16string_view text) {
    localizedStrings.open(u"loc").attribute(u"id", id).text(text).close();
}

}  // namespace

void VantleAppBLMessageProcessor::initLocalization() {
    log::panel(log::kDetail, u"Inside initLocalization");
    // The dictionary asks for every key once and keeps its answer, so after
    // one whole run the table can only come out the same again.
    if (stringTableFilled) return;
    for (const SlotEntry& row : kSlotEntries)
        textSlots[row.slot].assign(localizationDictionary.localizedView(row.entry));
    for (std::size_t i = 0; i < std::size(kKeyedEntries); ++i)
        keyedTexts[i].assign(localizationDictionary.localizedView(kKeyedEntries[i].entry));
    stringTableFilled = true;
}

void VantleAppBLMessageProcessor::appendLocalizedStrings(PayloadWriter& localizedStrings) {
    const bool skipWelcome = flag(kAnyAssetDownloadedYet);
    for (const SlotEntry& row : kSlotEntries) {
        if (row.id.empty() || (row.welcome && skipWelcome)) continue;
        appendLoc(localizedStrings, row.id, textSlots[row.slot]);
    }
    for (const std::size_t row : kKeyedOrder)
        appendLoc(localizedStrings, kKeyedEntries[row].uiKey, keyedTexts[row]);
}

}  // namespace vantle
