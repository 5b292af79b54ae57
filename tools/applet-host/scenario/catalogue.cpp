#include "scenario/catalogue.h"

#include <algorithm>
#include <cctype>

#include "applet_host.h"
#include "panel/handler_table.h"
#include "services/peers.h"

namespace vantle::tool {
namespace {

using host::toUtf8;

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Edits (insertions, deletions, substitutions, swaps of neighbours) between
// two names.
std::size_t distance(const std::string& a, const std::string& b) {
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1,
                                d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

std::string registered(const char16_t* type) {
    return type ? toUtf8(type) : std::string();
}

}  // namespace

const std::vector<HandledMessage>& handledMessages() {
#define VANTLE_TOOL_HANDLED(name, handler, takes, thread, type) \
    {toUtf8(msg::name), #takes, #thread, registered(type)},
    static const std::vector<HandledMessage> table = {VANTLE_PANEL_HANDLERS(VANTLE_TOOL_HANDLED)};
#undef VANTLE_TOOL_HANDLED
    return table;
}

const std::vector<SentMessage>& sentMessages() {
    using namespace vantle::peer;
    auto of = [](const char16_t* to, std::initializer_list<const char16_t*> names) {
        std::vector<SentMessage> out;
        for (const char16_t* n : names) out.push_back({toUtf8(to), toUtf8(n), {}});
        return out;
    };
    static const std::vector<SentMessage> table = [&] {
        std::vector<std::vector<SentMessage>> groups = {
            of(ui::kAppletID,
               {ui::kInit, ui::kEnableVantle, ui::kDisableVantle, ui::kLmepFeatureFlagChange,
                ui::kDesignLibraryFeatureFlagChange, ui::kShowNoAssetDownloadedDialog,
                ui::kShowResumeSyncDialog, ui::kStartDownload, ui::kStartDesignLibraryDownload,
                ui::kOutOfStorageDialog, ui::kShowFreeUserDialog, ui::kDownloadLimitReachedDialog,
                ui::kSearch, ui::kConnectToStorageService, ui::kQueryResponseFromStorageService,
                ui::kUpdateActiveCloudCompleted, ui::kAuthToken, ui::kUpdateAccessToken}),
            of(u"Core",
               {core::kLoadApplet, core::kGetAppletRelation, core::kGetCurrentApplicationVersion}),
            of(container::kAppletID, {container::kIsPanelMasked, container::kGetKyroClientID,
                                      container::kGetUserProfileXml, container::kLaunchKyroJumpURL,
                                      container::kShowAlert}),
            of(container_ui::kAppletID,
               {container_ui::kShowStatusBar, container_ui::kHideStatusBar}),
            of(analytics::kAppletID, {analytics::kSendEvent}),
            of(prefs::kAppletID,
               {prefs::kGetValue, prefs::kSetValue, prefs::kGetLocalConfigXmlPath}),
            of(files::kAppletID,
               {files::kTurnFileSyncOn, files::kGetFileSyncPref, files::kIsPrivateCloudAvailable}),
            of(loc::kAppletID, {loc::kLocalizeData}),
            of(u"CmdCtr", {command_centre::kRegisterMsg, command_centre::kLaunchApp,
                           command_centre::kIsAppRunning}),
        };
        std::vector<SentMessage> all;
        for (auto& g : groups) all.insert(all.end(), g.begin(), g.end());
        all.push_back({"(relative)", toUtf8(msg::kShowView),
                       "to the applet that GetAppletRelation names (R7Container_UI by default)"});
        all.push_back({toUtf8(command_centre::kStorageServiceAppletID), "(relayed)",
                       "the type the UI hands over in SendMessageToOstrel, less \"" +
                           toUtf8(command_centre::kSuiteMessagePrefix) +
                           "\", through the command centre"});
        return all;
    }();
    return table;
}

std::string nearestHandledMessage(const std::string& name) {
    std::vector<std::string> names;
    for (const auto& m : handledMessages()) names.push_back(m.name);
    return nearestName(name, names);
}

std::string nearestName(const std::string& name, const std::vector<std::string>& candidates) {
    std::string best;
    std::size_t bestDistance = SIZE_MAX;
    for (const auto& c : candidates)
        if (c == name) return {};
    for (const auto& c : candidates) {
        const std::size_t d = lower(c) == lower(name) ? 0 : distance(c, name);
        if (d < bestDistance) {
            bestDistance = d;
            best = c;
        }
    }
    // A slip: a few letters of a long name, or the case alone.
    const std::size_t allowed = std::max<std::size_t>(1, name.size() / 5);
    return bestDistance <= std::min<std::size_t>(allowed, 3) ? best : std::string();
}

}  // namespace vantle::tool
