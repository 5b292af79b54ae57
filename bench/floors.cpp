#include "floors.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#include "payloads.h"

namespace vantle::bench {
namespace {

constexpr unsigned kFormat = pugi::format_raw | pugi::format_no_declaration;

struct StringWriter final : pugi::xml_writer {
    std::string text;
    void write(const void* data, std::size_t size) override {
        text.append(static_cast<const char*>(data), size);
    }
};

bool parse(pugi::xml_document& document, const std::string& text) {
    return static_cast<bool>(
        document.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8));
}

// The first selected element's text.
const char* textAt(const pugi::xpath_query& query, const pugi::xml_document& document) {
    return query.evaluate_node(document).node().text().get();
}

// Hands a built payload on: kept from being optimised away, as a send would.
void send(const std::string& text) {
    benchmark::DoNotOptimize(text.data());
    benchmark::ClobberMemory();
}

// Builds `from`'s element and text children under `to`, one node at a time:
// what code that builds the payload from its values would do.
void rebuild(pugi::xml_node from, pugi::xml_node to) {
    for (pugi::xml_node child = from.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_pcdata) {
            to.append_child(pugi::node_pcdata).set_value(child.value());
        } else if (child.type() == pugi::node_element) {
            pugi::xml_node element = to.append_child(child.name());
            for (pugi::xml_attribute a : child.attributes())
                element.append_attribute(a.name()).set_value(a.value());
            rebuild(child, element);
        }
    }
}

std::string rebuilt(const pugi::xml_document& from) {
    pugi::xml_document document;
    rebuild(from, document);
    return serialise(document);
}

bool same(const char* a, const char* b) {
    return std::strcmp(a, b) == 0;
}

}  // namespace

std::string serialise(const pugi::xml_document& document) {
    StringWriter writer;
    document.save(writer, "", kFormat, pugi::encoding_utf8);
    return std::move(writer.text);
}

UnknownMessageFloor::UnknownMessageFloor(std::vector<std::u16string_view> texts,
                                         std::size_t nameIndex)
    : texts_(std::move(texts)), nameIndex_(nameIndex) {
    for (int i = 0; i < 40; ++i) handlers_.emplace(toUtf16("HandlerName" + std::to_string(i)), i);
}

void UnknownMessageFloor::run() {
    std::u16string copies[kMaxTexts];
    for (std::size_t i = 0; i < texts_.size() && i < kMaxTexts; ++i) copies[i] = texts_[i];
    const auto found = handlers_.find(copies[nameIndex_]);
    benchmark::DoNotOptimize(found);
    benchmark::DoNotOptimize(copies);
}

QuotaFloor::QuotaFloor() : payload_(toUtf8(kQuotaPayload)) {}

void QuotaFloor::run() {
    pugi::xml_document quota;
    if (!parse(quota, payload_)) return;
    if (!same(textAt(status_, quota), "success")) return;
    storageFull_ = std::strtoll(textAt(free_, quota), nullptr, 0) < 10;
    benchmark::DoNotOptimize(storageFull_);
}

DownloadFloor::DownloadFloor()
    : request_(toUtf8(kDownloadPayload)),
      fileSyncReply_(toUtf8(kFileSyncReply)),
      profileReply_(toUtf8(profileReply())) {}

void DownloadFloor::run() {
    pugi::xml_document request;
    if (!parse(request, request_)) return;
    const char* action = textAt(action_, request);
    const char* assetId = textAt(assetId_, request);
    if (!*assetId) return;
    benchmark::DoNotOptimize(textAt(sort_, request));
    const char* category = textAt(category_, request);
    const bool oneUpView = same(textAt(oneUpView_, request), "true");
    benchmark::DoNotOptimize(textAt(isCopyOnly_, request));
    if (!same(textAt(isDownloadOnly_, request), "false")) return;

    {  // the click event
        pugi::xml_document event;
        pugi::xml_node root = event.append_child("event");
        root.append_child("eventCode").text().set("QOVA_ASSETS_VANTLE_OBJECT_CLICK");
        pugi::xml_node data = root.append_child("eventParamData");
        auto param = [&](const char* name, const char* value) {
            pugi::xml_node p = data.append_child("eventParam");
            p.text().set(value);
            p.append_attribute("name").set_value(name);
        };
        std::string properties = *category ? category : "all_categories";
        properties.append(",").append(assetId);
        param("QOVA_ASSETS_VANTLE_OBJECT_CLICK_PVALUE", action);
        param("QOVA_ASSETS_VANTLE_OBJECT_PROPERTIES", properties.c_str());
        param("QOVA_ASSETS_VANTLE_OBJECT_1UPVIEW_CLICK_PVALUE", oneUpView ? "true" : "false");
        send(serialise(event));
    }
    {  // the file-sync request and its answer
        pugi::xml_document fileSyncRequest;
        fileSyncRequest.append_child("request").append_child("cloudId");
        send(serialise(fileSyncRequest));
        pugi::xml_document preference;
        parse(preference, fileSyncReply_);
        const char* state = textAt(fileSync_, preference);
        if (same(state, "off") || same(state, "paused")) return;
    }
    // The profile, then the order.
    pugi::xml_document profile;
    parse(profile, profileReply_);
    std::string authorization = "bearer ";
    authorization += textAt(accessToken_, profile);
    pugi::xml_document order;
    pugi::xml_node root = order.append_child("xmldata");
    root.append_child("assetId").text().set(assetId);
    pugi::xml_node header = root.append_child("header");
    header.text().set(authorization.c_str());
    header.append_attribute("param").set_value("Authorization");
    send(serialise(order));
}

InitFloor::InitFloor(const InitTraffic& traffic, bool firstRun)
    : firstRun_(firstRun),
      request_(toUtf8(kInitPayload)),
      localizedReply_(toUtf8(kLocalizedReply)),
      profileReply_(toUtf8(profileReply())) {
    auto load = [](const std::string& text, pugi::xml_document& into) { parse(into, text); };
    localizationRequests_ = std::vector<pugi::xml_document>(traffic.localizationRequests.size());
    for (std::size_t i = 0; i < traffic.localizationRequests.size(); ++i)
        load(traffic.localizationRequests[i], localizationRequests_[i]);
    preferenceRequests_ = std::vector<pugi::xml_document>(traffic.preferenceRequests.size());
    for (std::size_t i = 0; i < traffic.preferenceRequests.size(); ++i)
        load(traffic.preferenceRequests[i], preferenceRequests_[i]);
    load(traffic.startupData, startupData_);
    localizedTexts_.resize(localizationRequests_.size());
}

void InitFloor::run() {
    pugi::xml_document request;
    if (!parse(request, request_)) return;
    if (firstRun_) {
        for (std::size_t i = 0; i < localizationRequests_.size(); ++i) {
            send(rebuilt(localizationRequests_[i]));
            pugi::xml_document reply;
            parse(reply, localizedReply_);
            localizedTexts_[i] = textAt(localizedData_, reply);
        }
    }
    // The preferences answer with bare values: nothing to parse.
    for (const pugi::xml_document& preference : preferenceRequests_) send(rebuilt(preference));
    {  // the user's GUID and access token: two profile replies
        pugi::xml_document profile;
        parse(profile, profileReply_);
        benchmark::DoNotOptimize(textAt(userGuid_, profile));
    }
    {
        pugi::xml_document profile;
        parse(profile, profileReply_);
        benchmark::DoNotOptimize(textAt(accessToken_, profile));
    }
    send(rebuilt(startupData_));
    uiInstances_.insert(textAt(uiInstanceID_, request));
}

FeaturesFloor::FeaturesFloor() : payload_(toUtf8(kFeaturesPayload)) {}

void FeaturesFloor::run() {
    pugi::xml_document response;
    if (!parse(response, payload_)) return;
    bool designLibraryEntrySeen = false;
    for (const pugi::xpath_node& selected : entries_.evaluate_node_set(response)) {
        const pugi::xml_node entry = selected.node();
        const char* id = entry.attribute("id").value();
        if (same(id, "com.talvo.oobe.zev.v1.communityassets.baseURL")) {
            if (pugi::xml_node data = entry.child("data")) catalogueBaseUrl_ = data.text().get();
        } else if (same(id, "com.talvo.oobe.zev.v1.vantlePanelEnabled")) {
            panelEnabled_ = !same(entry.attribute("state").value(), "false");
        } else if (same(id, "com.talvo.oobe.zev.v1.vantle.designLibrary")) {
            designLibraryEnabled_ = same(entry.attribute("state").value(), "true");
            if (const char* types = entry.child("data").text().get(); *types) assetTypes_ = types;
            designLibraryEntrySeen = true;
        } else if (same(id, "com.talvo.oobe.zev.v1.lmePrivate")) {
            lmepEnabled_ = same(entry.attribute("state").value(), "ENABLED");
        }
    }

    pugi::xml_document lmep;
    lmep.append_child("data")
        .append_child("isLMEPEnabled")
        .text()
        .set(lmepEnabled_ ? "true" : "false");
    send(serialise(lmep));
    // "EnableVantle" carries a constant payload.
    if (!panelEnabled_ || !designLibraryEntrySeen) return;
    // The list arrived as text in this message: it is parsed once, to be sent
    // as elements.
    pugi::xml_document notice;
    pugi::xml_node root = notice.append_child("xmldata");
    root.append_child("designLibraryFeatureFlag")
        .text()
        .set(designLibraryEnabled_ ? "true" : "false");
    pugi::xml_document types;
    if (parse(types, assetTypes_)) root.append_copy(types.document_element());
    send(serialise(notice));
}

RelayFloor::RelayFloor() : payload_(toUtf8(storageQueryResponse())) {}

void RelayFloor::run() {
    std::string base64;
    appendBase64(payload_, base64);
    pugi::xml_document relayed;
    relayed.append_child("xmldata").append_child("data").text().set(base64.c_str());
    send(serialise(relayed));
}

SearchFloor::SearchFloor() : payload_(toUtf8(kSearchPayload)) {}

void SearchFloor::run() {
    pugi::xml_document search;
    if (!parse(search, payload_)) return;
    const char* query = textAt(query_, search);
    {  // the analytics event
        pugi::xml_document event;
        pugi::xml_node root = event.append_child("event");
        root.append_child("eventCode").text().set("QOVA_ASSETS_VANTLE_SEARCH_CLICK");
        pugi::xml_node param = root.append_child("eventParamData").append_child("eventParam");
        param.text().set(query);
        param.append_attribute("name").set_value("QOVA_ASSETS_VANTLE_SEARCH_CLICK_PVALUE");
        send(serialise(event));
    }
    pugi::xml_document forward;
    forward.append_child("xmldata").append_child("query").text().set(query);
    send(serialise(forward));
}

ActiveCloudFloor::ActiveCloudFloor() : payload_(toUtf8(kActiveCloudPayload)) {}

void ActiveCloudFloor::run() {
    pugi::xml_document notice;
    if (!parse(notice, payload_)) return;
    currentCloudId_ = clouds_.evaluate_node(notice).node().attribute("activeCloud").value();
    pugi::xml_document activeCloud;
    activeCloud.append_child("data")
        .append_child("activeCloudId")
        .text()
        .set(currentCloudId_.c_str());
    send(serialise(activeCloud));
}

void appendBase64(std::string_view bytes, std::string& out) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::size_t groups = (bytes.size() + 2) / 3;
    const std::size_t lines = (groups + 18) / 19;
    const std::size_t start = out.size();
    out.resize(start + groups * 4 + (lines > 0 ? (lines - 1) * 2 : 0));
    char* p = out.data() + start;
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    for (std::size_t g = 0; g < groups; ++g) {
        if (g != 0 && g % 19 == 0) {
            *p++ = '\r';
            *p++ = '\n';
        }
        const std::size_t at = g * 3;
        const std::size_t left = bytes.size() - at;
        const uint32_t v = (uint32_t{s[at]} << 16) | (left > 1 ? uint32_t{s[at + 1]} << 8 : 0) |
                           (left > 2 ? uint32_t{s[at + 2]} : 0);
        p[0] = kAlphabet[v >> 18];
        p[1] = kAlphabet[(v >> 12) & 0x3F];
        p[2] = left > 1 ? kAlphabet[(v >> 6) & 0x3F] : '=';
        p[3] = left > 2 ? kAlphabet[v & 0x3F] : '=';
        p += 4;
    }
}

}  // namespace vantle::bench
