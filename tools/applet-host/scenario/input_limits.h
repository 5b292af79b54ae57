// What the tool reads and shows, bounded: the files it reads (scenarios,
// payloads) and the long texts of the views for a person. A device such as
// /dev/zero or a file of gigabytes is refused before it is read, and a payload
// of megabytes shows as a line in the trace and a page's worth in the diagram;
// -v and the JSON lines keep every byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantle::tool {

// The largest scenario file: far beyond any journey (8,000 steps take 0.6 MB).
inline constexpr std::uintmax_t kMaxScenarioBytes = 16u << 20;
// The largest payload from a file or standard input: twice the 32 MiB that the
// library's limit tests send.
inline constexpr std::uintmax_t kMaxPayloadBytes = 64u << 20;

// A text of the readable trace (a log line, a note, what a peer made of a
// message) beyond this many bytes is clipped.
inline constexpr std::size_t kTraceTextBytes = 1024;
// A payload, reply or text in the diagram beyond this many bytes is clipped.
inline constexpr std::size_t kDiagramTextBytes = 64u << 10;

// Reads a regular file of at most `limit` bytes into `text`. On failure,
// `error` says why in words that follow the file's name ("is a directory",
// "is 80.0 MiB, over the limit of 64 MiB for a payload"); `what` names the
// kind of file ("scenario", "payload").
bool readLimitedFile(const std::string& path, std::uintmax_t limit, const char* what,
                     std::string& text, std::string& error);
// Standard input, at most `limit` bytes.
bool readLimitedStdin(std::uintmax_t limit, const char* what, std::string& text,
                      std::string& error);

// `text` cut to at most `width` bytes at a character boundary, with "…" and
// the number of bytes left out; unchanged when it fits.
std::string clipText(std::string_view text, std::size_t width);

// Where `text` is not UTF-8 text: the offset of its first NUL or malformed
// byte, or npos when it is text.
std::size_t firstNonText(std::string_view text);

// `text` fit to show in a message: control characters and malformed UTF-8 as
// \xNN, at most `width` bytes.
std::string printable(std::string_view text, std::size_t width = 200);

}  // namespace vantle::tool
