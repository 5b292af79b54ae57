// Masks the user's access token and the text of every Authorization header in
// whatever the tool shows (text, JSON, the diagram), unless asked not to.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace vantle::tool {

class Secrets {
public:
    static constexpr std::string_view kMask = "[masked]";

    explicit Secrets(bool show = false) : show_(show) {}

    // A text to mask wherever it appears. Texts shorter than three characters
    // are not taken: masking them would garble everything else.
    void add(std::string_view secret);
    bool showing() const { return show_; }

    std::string mask(std::string_view text) const;

private:
    bool show_;
    mutable std::mutex mutex_;
    std::set<std::string> secrets_;
};

}  // namespace vantle::tool
