/*
 * Replaces secrets in a text with a fixed mask, in two ways: by value, for the texts registered
 * through add(), and by place, for token elements and Authorization headers whose value was never
 * registered. mask() runs the values first, then the XML elements, then the plain header lines,
 * each pass working on the output of the one before. The registered set is shared between threads
 * under a mutex, while the show flag is fixed at construction.
 */
#include "scenario/secrets.h"

#include <algorithm>
#include <vector>

namespace vantle::tool {
namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Whether the start tag text (between "<" and ">") carries
// param="Authorization", in either quote.
bool isAuthorizationHeader(std::string_view tag) {
    for (std::size_t at = tag.find("param"); at != std::string_view::npos;
         at = tag.find("param", at + 5)) {
        // The name must start the tag text or follow a space, so an attribute such as myparam does
        // not count.
        if (at > 0 && !isSpace(tag[at - 1])) continue;
        std::size_t i = at + 5;
        while (i < tag.size() && isSpace(tag[i])) ++i;
        if (i >= tag.size() || tag[i] != '=') continue;
        ++i;
        while (i < tag.size() && isSpace(tag[i])) ++i;
        if (i >= tag.size() || (tag[i] != '"' && tag[i] != '\'')) continue;
        const char quote = tag[i];
        // Thirteen letters and the closing quote make 14 characters. Comparing the quote too
        // rejects longer values that merely begin with the word.
        if (tag.substr(i + 1, 14) == "Authorization" + std::string(1, quote)) return true;
    }
    return false;
}

// Element texts that are secrets: an Authorization header, the profile's and
// the UI's token.
std::string maskElements(std::string_view text) {
    std::string out;
    std::size_t last = 0;
    for (std::size_t open = text.find('<'); open != std::string_view::npos;
         open = text.find('<', open + 1)) {
        const std::size_t close = text.find('>', open);
        if (close == std::string_view::npos) break;
        const std::string_view tag = text.substr(open + 1, close - open - 1);
        if (tag.empty() || tag.front() == '/' || tag.back() == '/') continue;
        std::size_t nameEnd = 0;
        while (nameEnd < tag.size() && !isSpace(tag[nameEnd])) ++nameEnd;
        const std::string_view name = tag.substr(0, nameEnd);
        if (name != "AccessToken" && name != "accessToken" && !isAuthorizationHeader(tag)) continue;
        std::size_t end = text.find('<', close + 1);
        // A text cut off before its closing tag is masked to the end.
        if (end == std::string_view::npos) end = text.size();
        if (end == close + 1) continue;  // empty: nothing to hide
        // Copies everything since the last mask up to and including the tag's closing bracket, so
        // the markup survives and only the element's text is replaced.
        out.append(text, last, close + 1 - last);
        out += Secrets::kMask;
        last = end;
        // The loop searches from open + 1, which is then exactly end, so the tag that follows the
        // masked text is still examined.
        open = end - 1;
    }
    out.append(text.substr(last));
    return out;
}

// "Authorization: bearer xyz" in plain text.
std::string maskHeaderLines(std::string_view text) {
    std::string out;
    std::size_t last = 0;
    constexpr std::string_view kName = "Authorization";
    for (std::size_t at = text.find(kName); at != std::string_view::npos;
         at = text.find(kName, at + kName.size())) {
        std::size_t i = at + kName.size();
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        if (i >= text.size() || text[i] != ':') continue;
        ++i;
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        const std::size_t valueStart = i;
        // The scheme and the credentials: two words at most.
        for (int word = 0; word < 2 && i < text.size(); ++word) {
            if (word == 1) {
                if (text[i] != ' ') break;
                ++i;
            }
            // A word also ends at an angle bracket or a double quote, so the XML or JSON around
            // the header stays intact. "Authorization: bearer xyz" becomes "Authorization:
            // [masked]".
            const std::size_t begin = i;
            while (i < text.size() && !isSpace(text[i]) && text[i] != '<' && text[i] != '"') ++i;
            if (i == begin) break;
        }
        if (i == valueStart) continue;
        out.append(text, last, valueStart - last);
        out += Secrets::kMask;
        last = i;
    }
    out.append(text.substr(last));
    return out;
}

}  // namespace

void Secrets::add(std::string_view secret) {
    if (secret.size() < 3) return;
    std::lock_guard lock(mutex_);
    secrets_.emplace(secret);
}

std::string Secrets::mask(std::string_view text) const {
    if (show_ || text.empty()) return std::string(text);
    std::vector<std::string> ordered;
    {
        // Only the copy is made under the lock; sorting and replacing work on local data and do
        // not hold up add().
        std::lock_guard lock(mutex_);
        ordered.assign(secrets_.begin(), secrets_.end());
    }
    // Longest first: a token that contains another is masked whole.
    std::sort(ordered.begin(), ordered.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    std::string out(text);
    // The search resumes behind the inserted mask. Otherwise a secret such as "mask", which is
    // part of the mask itself, would be found again in each replacement and the loop would not
    // end.
    for (const auto& secret : ordered)
        for (std::size_t at = out.find(secret); at != std::string::npos;
             at = out.find(secret, at + kMask.size()))
            out.replace(at, secret.size(), kMask);
    // A quick test that spares most texts the two scans. Leaving out the first letter covers both
    // spellings, AccessToken and accessToken.
    if (out.find("ccessToken") != std::string::npos ||
        out.find("Authorization") != std::string::npos)
        out = maskHeaderLines(maskElements(out));
    return out;
}

}  // namespace vantle::tool
