// VantleAppBLMessageProcessor: the one object that runs the asset panel. It is
// the applet's message manager, holds all state its handlers share, owns the
// service clients, and registers the panel's handler table at start-up.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>

#include "runtime/message_manager.h"
#include "services/analytics_event.h"
#include "services/command_centre_client.h"
#include "services/container_client.h"
#include "services/host_configuration.h"
#include "services/host_services.h"
#include "services/localization_dictionary.h"
#include "utils/payload_writer.h"
#include "utils/xml_parser.h"

namespace vantle {

// The bits of `panelFlags`.
enum PanelFlag : uint32_t {
    kAnyAssetDownloadedYet = 1u << 0,
    kDesignLibraryEnabled = 1u << 1,
    kDesignLibraryOneUpShown = 1u << 2,
    kDesignLibraryOneUpShownForLMEP = 1u << 3,
};

// Slots of `textSlots`: 0 to 28 hold the localised UI texts, the last three
// the download requests parked while a dialog is open.
inline constexpr std::size_t kTextSlotCount = 32;
inline constexpr std::size_t kTabDisplayNameSlot = 0;
inline constexpr std::size_t kStatusBarMessageSlot = 28;
inline constexpr std::size_t kPendingFileSyncRequestSlot = 29;
inline constexpr std::size_t kPendingFirstDownloadRequestSlot = 30;
inline constexpr std::size_t kPendingFreeUserRequestSlot = 31;
// The localised texts that the UI receives under a key of their own.
inline constexpr std::size_t kKeyedTextCount = 65;

// A text written on one host thread and read on another: a reader gets the
// old or the new value whole. The lock covers only the copy.
class SharedText {
public:
    std::u16string load() const {
        std::shared_lock lock(mutex_);
        return value_;
    }
    // A value that is already held is only compared, under the shared lock:
    // the host repeats notices, from several threads at once, and they must
    // not queue for the exclusive lock. A new value is copied into the held
    // text's own storage rather than swapped in, so that a buffer one thread
    // allocated is not freed by another.
    void store(std::u16string_view value) {
        {
            std::shared_lock lock(mutex_);
            // As bytes: the traits' comparison goes unit by unit.
            if (value_.size() == value.size() &&
                std::memcmp(value_.data(), value.data(), value.size() * sizeof(char16_t)) == 0)
                return;
        }
        std::unique_lock lock(mutex_);
        value_.assign(value);
    }

private:
    mutable std::shared_mutex mutex_;
    std::u16string value_;
};

// Threads: the host may deliver "qova.files.QuotaResponse",
// "qova.files.QuotaPush" and "any.drov.app.UpdateActiveCloudCompleted" on
// other threads while it serves the user interface's messages. The panel's
// state is split by who may touch it, so that a handler's reach shows in its
// type: the handlers of those notices are members of NoticeHandlers and reach
// PanelNotices alone; the handlers of the user interface's messages, which
// run one at a time under the UI turn (runtime/thread_gate.h), are members of
// the processor and reach PanelState and read PanelNotices. The turn passes
// to another thread only while its holder is inside a send, so what a handler
// keeps across a send may change meanwhile, as it may when the host delivers
// from inside the send. What the notices read beyond their own state (the
// identity, the host link, the handler maps) init writes before its first
// send, while no message runs. No lock is held while a message is sent, so a
// host that delivers a message from inside its send callback cannot deadlock.

// What the notices write: each field is read and written whole.
struct PanelNotices {
    std::atomic<bool> storageFull{false};
    SharedText currentCloudId;
};

// What only the handlers of the user interface's messages touch.
struct PanelState {
    PanelState();

    bool flag(PanelFlag bit) const { return (panelFlags & bit) != 0; }
    void setFlag(PanelFlag bit, bool on) {
        panelFlags = on ? (panelFlags | bit) : (panelFlags & ~bit);
    }
    std::u16string& pendingFileSyncRequest() { return textSlots[kPendingFileSyncRequestSlot]; }
    std::u16string& pendingFirstDownloadRequest() {
        return textSlots[kPendingFirstDownloadRequestSlot];
    }
    std::u16string& pendingFreeUserRequest() { return textSlots[kPendingFreeUserRequestSlot]; }

    bool proxyDialogShown = false;
    std::set<std::u16string> uiInstanceSet;
    // The string table holds every text: later start-ups leave it as it is.
    bool stringTableFilled = false;
    bool panelEnabled = true;
    bool lmepEnabled = false;
    bool panelFrozen = false;
    std::array<std::u16string, kTextSlotCount> textSlots;
    // The texts published under a UI key, in the order of their rows.
    std::array<std::u16string, kKeyedTextCount> keyedTexts;
    std::u16string catalogueBaseUrl;
    std::u16string storageHostName;
    // Kept serialised, as it goes into payloads, beside the text it came as:
    // a feature response that repeats the list is not parsed again.
    SerializedElement assetTypesXml;
    std::string assetTypesSource;  // the list as it arrived, in UTF-8
    // The design-library notice last built, for the flag beside it; reset
    // when the list changes.
    std::shared_ptr<const std::u16string> designLibraryNotice;
    bool designLibraryNoticeFlag = false;
    std::u16string privateCloudAvailable;
    uint32_t panelFlags = 0;
    bool designLibraryEntrySeen = false;
    bool panelMasked = false;
};

// The handlers of the notices the host may deliver on any thread: they reach
// the notices and the manager's sends, and nothing else of the panel.
class NoticeHandlers {
public:
    NoticeHandlers(PanelNotices& notices, Sender& sender) : notices_(notices), sender_(sender) {}

    HandlerReply onQuotaMessage(WireText payload);
    HandlerReply onUpdateActiveCloudCompleted(WireText payload);

private:
    PanelNotices& notices_;
    Sender& sender_;
};

// Sends to the panel's user interface, version "1.0"; returns its reply.
std::u16string sendToUI(Sender& sender, WireText name, WireText payload);
std::u16string sendToUIAsync(Sender& sender, WireText name, WireText payload);

class VantleAppBLMessageProcessor : public ProcessMessageManager, public PanelState {
public:
    VantleAppBLMessageProcessor();
    ~VantleAppBLMessageProcessor() override;

    int32_t init(const char16_t* arguments, const HostInitRecord& record) override;
    int32_t finalize(const char16_t* text) override;

    void checkIsVantlePanelMaskedFromServiceConfig();

    // The desktop client's configuration and the texts it configures.
    HostConfiguration& getHostConfiguration();
    // The configured text of `key`, else the localised entry key=defaultText.
    std::u16string resolveConfiguredText(std::u16string_view key,
                                         const char16_t* defaultText = nullptr,
                                         KeyOrigin origin = KeyOrigin::panel);
    LocalizationDictionary& localization() { return localizationDictionary; }

    // Start-up and the UI's life.
    bool loadUIApplet();
    std::u16string buildUIStartupData();
    void initLocalization();
    // The "loc" elements of the UI string table, written into the open
    // `localizedStrings` element.
    void appendLocalizedStrings(PayloadWriter& localizedStrings);
    HandlerReply onInit(const MessageRecord& record);
    HandlerReply onShowView(WireText payload);
    HandlerReply onUIQuit(const MessageRecord& record);
    HandlerReply onShowDesignLibrarySyncStatusBar(WireText payload);
    HandlerReply onHideDesignLibrarySyncStatusBar(WireText payload);

    // Feature flags and masking.
    HandlerReply onUserContextData(WireText payload);
    // One "feature-entry" of the response into the panel's fields.
    void readFeatureEntry(const XMLParser& response, const XmlElement& entry,
                          std::string& gathered);
    void handleVantlePanelFeatureState();
    void notifyDesignLibraryFeatureFlag();
    bool isPanelEnabled() const;

    // Profile, token and links.
    std::u16string requestUserProfile();
    std::u16string getAccessToken(bool withBearerPrefix);
    // The order's authorization header, the token written into it straight
    // from the profile while the host holds it: what getAccessToken(true)
    // gives, without the UTF-16 copy.
    PayloadWriter& addAuthorizationFromProfile(PayloadWriter& payload);
    std::u16string getUserGuid();
    // `origin` says whether a link that names a configured entry came in a message.
    std::u16string openExternalUrl(std::u16string_view link, const char16_t* defaultUrl = nullptr,
                                   KeyOrigin origin = KeyOrigin::panel);
    HandlerReply onGetAuthToken(WireText payload);
    HandlerReply onUpdateUserProfile(WireText payload);

    // The download flow.
    struct AssetAndCategory {
        std::u16string assetId;
        std::u16string category;
    };
    static AssetAndCategory readAssetAndCategory(std::u16string_view xml);
    // A request on the download path: its text, which a dialog parks, and
    // what the path reads of it. "WillStartDownload" reads it once; a parked
    // request is read again, once, when its dialog is answered.
    struct AssetRequest {
        std::u16string_view text;
        bool isXml = false;
        std::u16string assetId;
        std::u16string category;  // as it came: empty when there is none

        static AssetRequest read(std::u16string_view text);
    };
    HandlerReply onWillStartDownload(WireText payload);
    HandlerReply checkFileSyncBeforeDownload(const AssetRequest& request);
    HandlerReply SendStartDownloadToUI(const AssetRequest& request);
    HandlerReply SendStartDesignLibraryDownloadToUI(const AssetRequest& request);
    std::u16string processStartDownloadRequest(const AssetRequest& request);
    void showOutOfStorageDialog();

    // Dialogs and their answers, and the storage quota.
    HandlerReply onAlertResponseDownloadVantleAsset(WireText payload);
    HandlerReply onAlertResponseFileSync(WireText payload);
    HandlerReply onErrorDownloadUnauthorized(WireText payload);
    HandlerReply onAlertResponseFreeUser(WireText payload);
    HandlerReply onErrorDownloadLimitReached(WireText payload);
    HandlerReply onAlertResponseStorageLimitReached(WireText payload);
    HandlerReply onErrorVantleCustomerSupportClicked(WireText payload);
    static std::u16string reformatLimitDate(const std::u16string& date);

    // Analytics of the user's actions.
    HandlerReply onWillShowPreview(const MessageRecord& record);
    HandlerReply onSearch(WireText payload);
    HandlerReply onFilterChanged(WireText payload);
    HandlerReply onAssetDownloadAnalytics(WireText payload);

    // The library storage service and clouds.
    bool launchStorageService();
    HandlerReply onConnectToStorageServiceRequest(WireText payload);
    HandlerReply onStorageServiceInitialized(WireText payload);
    HandlerReply onSendMessageToOstrel(WireText payload);
    HandlerReply onStorageServiceQueryResponse(WireText payload);
    HandlerReply onUpdateCloudList(WireText payload);
    HandlerReply onFreezePanel(WireText payload);
    HandlerReply onUnFreezePanel(WireText payload);

    // Sign-in, links and error screens.
    HandlerReply onSignInComplete(WireText payload);
    HandlerReply onSigningOut(const MessageRecord& record);
    HandlerReply onOpenURL(WireText payload);
    HandlerReply onLearnMoreClickedOnMaskScreen(WireText payload);
    HandlerReply onErrorLearnMoreClicked(WireText payload);
    HandlerReply onOneUpLearnMoreClick(WireText payload);
    HandlerReply onErrorNoNetwork(WireText payload);
    HandlerReply onNoInternetScrimClick(WireText payload);
    HandlerReply onDumpUILogs(WireText payload);
    HandlerReply onShowingProxyDialog(WireText payload);

    PanelNotices notices;
    NoticeHandlers noticeHandlers{notices, *this};
    std::unique_ptr<CommandCentreClient> commandCentreClient;
    LocalizationDictionary localizationDictionary;
    // Requests to the analytics, preference and file-sync services.
    HostServices hostServices{*this};
    std::unique_ptr<HostConfiguration> hostConfiguration;

private:
    void registerHandlers();
    // A container client with this applet's identity, aimed at the target.
    ContainerClient containerClient(std::u16string_view targetAppletID);
    ContainerClient statusBarClient();
    std::u16string sendToUI(WireText name, WireText payload) {
        return vantle::sendToUI(*this, name, payload);
    }
    std::u16string sendToUIAsync(WireText name, WireText payload) {
        return vantle::sendToUIAsync(*this, name, payload);
    }
};

// The single processor, created on first use under a once-only guard and
// destroyed when the library is unloaded.
VantleAppBLMessageProcessor& getProcessor();

// The localised text of a localisation entry, from the processor's dictionary.
std::u16string getLocalizedString(std::u16string_view entry);

}  // namespace vantle
