// A fresh applet for each test: the library is loaded by our own host when the
// test starts and really unloaded when it ends, so no state leaks between
// tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "applet_host.h"

namespace vantle::test {

inline const std::string kLibraryPath = VANTLE_LIBRARY_PATH;

class HostTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(host::AppletHost::isLoaded(kLibraryPath)) << "an earlier test kept it loaded";
        host_ = std::make_unique<host::AppletHost>(kLibraryPath);
        ASSERT_TRUE(host_->loaded()) << host_->error();
    }

    void TearDown() override {
        if (host_) {
            EXPECT_EQ(host_->outstandingReplies(), 0) << "host replies not released";
        }
        host_.reset();
        EXPECT_FALSE(host::AppletHost::isLoaded(kLibraryPath)) << "dlclose did not unload";
    }

    host::AppletHost& host() { return *host_; }
    const host::AppletHost& host() const { return *host_; }

    int32_t start(std::u16string_view appletID = u"VantlePanel_BL",
                  std::u16string_view version = u"2.5", std::u16string_view instance = u"inst-7",
                  std::u16string_view dir = u"/opt/talvo/applets/VantlePanel") {
        return host_->initialize(host::startupArguments(appletID, version, instance, dir));
    }

    host::Reply deliver(std::u16string name, std::u16string payload = {}) {
        host::Inbound in;
        in.name = std::move(name);
        in.payload = std::move(payload);
        return host_->deliver(in);
    }

    // Log lines whose formatted text equals `text`.
    std::vector<host::LogLine> logsWith(std::u16string_view text) const {
        std::vector<host::LogLine> out;
        for (auto& line : host_->logs())
            if (line.text == text) out.push_back(line);
        return out;
    }

    std::vector<host::RecordedMessage> sentNamed(std::u16string_view name) const {
        std::vector<host::RecordedMessage> out;
        for (auto& m : host_->sent())
            if (m.messageName == name) out.push_back(m);
        return out;
    }

private:
    std::unique_ptr<host::AppletHost> host_;
};

// gtest prints u16strings poorly; compare through UTF-8.
inline std::string u8(std::u16string_view s) {
    return host::toUtf8(s);
}

}  // namespace vantle::test
