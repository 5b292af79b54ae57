// The floor of each flow: the least work it cannot avoid, done directly with
// pugixml in UTF-8. Each inbound payload and each reply the flow must read is
// parsed once, each query is a precompiled expression, and each payload the
// flow must send is built and serialised once. Nothing else: no UTF-16, no
// message records, no host calls. State the flow keeps (the asset type list)
// may be kept in whatever form suits, so a stored list is not parsed again.
#pragma once

#include <pugixml.hpp>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vantle::bench {

// The text of a built payload, as the flow would hand it on.
std::string serialise(const pugi::xml_document& document);

// Flow 1 has no payload to read: its floor is the copy of the message's texts
// into owned strings, which the library's contract requires, and the lookup
// of its name among forty handler names.
class UnknownMessageFloor {
public:
    // `texts` are the message's texts, the name at `nameIndex`.
    UnknownMessageFloor(std::vector<std::u16string_view> texts, std::size_t nameIndex);
    void run();

private:
    static constexpr std::size_t kMaxTexts = 10;
    std::vector<std::u16string_view> texts_;
    std::size_t nameIndex_;
    std::unordered_map<std::u16string, int> handlers_;
};

class QuotaFloor {
public:
    QuotaFloor();
    void run();

private:
    std::string payload_;
    pugi::xpath_query status_{"//response/status"};
    pugi::xpath_query free_{"//response/storage/free"};
    bool storageFull_ = false;
};

class DownloadFloor {
public:
    DownloadFloor();
    void run();

private:
    std::string request_;
    std::string fileSyncReply_;
    std::string profileReply_;
    pugi::xpath_query action_{"//action"};
    pugi::xpath_query assetId_{"//assetId"};
    pugi::xpath_query sort_{"//sort"};
    pugi::xpath_query category_{"//category"};
    pugi::xpath_query oneUpView_{"//oneUpView"};
    pugi::xpath_query isCopyOnly_{"//isCopyOnly"};
    pugi::xpath_query isDownloadOnly_{"//isDownloadOnly"};
    pugi::xpath_query fileSync_{"//filePrefs/fileSync"};
    pugi::xpath_query accessToken_{"//profileData/AccessToken"};
};

// What "Init" reads and sends, taken from one observed run of the library:
// the localisation requests of a first run, the preference requests and the
// start-up data. The floor rebuilds each of them element by element.
struct InitTraffic {
    std::vector<std::string> localizationRequests;
    std::vector<std::string> preferenceRequests;
    std::string startupData;
};

class InitFloor {
public:
    InitFloor(const InitTraffic& traffic, bool firstRun);
    void run();

private:
    bool firstRun_;
    std::string request_;
    std::string localizedReply_;
    std::string profileReply_;
    std::vector<pugi::xml_document> localizationRequests_;
    std::vector<pugi::xml_document> preferenceRequests_;
    pugi::xml_document startupData_;
    std::set<std::string> uiInstances_;
    std::vector<std::string> localizedTexts_;
    pugi::xpath_query uiInstanceID_{"//uiInstanceID"};
    pugi::xpath_query localizedData_{"//localizedData/data"};
    pugi::xpath_query userGuid_{"//profileData/UserGuid"};
    pugi::xpath_query accessToken_{"//profileData/AccessToken"};
};

class FeaturesFloor {
public:
    FeaturesFloor();
    void run();

private:
    std::string payload_;
    pugi::xpath_query entries_{"//feature-response/feature-entry"};
    std::string catalogueBaseUrl_;
    std::string assetTypes_;
    bool panelEnabled_ = true;
    bool designLibraryEnabled_ = false;
    bool lmepEnabled_ = false;
};

class RelayFloor {
public:
    RelayFloor();
    void run();

private:
    std::string payload_;
};

class SearchFloor {
public:
    SearchFloor();
    void run();

private:
    std::string payload_;
    pugi::xpath_query query_{"//query"};
};

class ActiveCloudFloor {
public:
    ActiveCloudFloor();
    void run();

private:
    std::string payload_;
    pugi::xpath_query clouds_{"//message//clouds"};
    std::string currentCloudId_;
};

// MIME base64, 76-character lines joined by CR LF, as the relay sends it.
void appendBase64(std::string_view bytes, std::string& out);

}  // namespace vantle::bench
