// A micro-benchmark of the well-formedness gate on a tag-heavy payload of
// about 1.5 MB: the lexical pass alone over its UTF-8, and the whole gate
// (validity check, UTF-8, lexical pass, pugixml's parse in place) over its
// UTF-16. Built with the benchmarks as vantle_gate_bench; not a test.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "base/utf.h"
#include "utils/xml_gate.h"

namespace {

std::u16string tagHeavyPayload(std::u16string_view prolog) {
    std::u16string out = u"<?xml version=\"1.0\"?>";
    out += prolog;
    out += u"<xmldata>";
    for (int i = 0; out.size() < 1536 * 1024; ++i) {
        const std::u16string n = vantle::utf::toUtf16(std::to_string(i));
        out += u"<entry id=\"" + n + u"\" state=\"true\"><name>asset-" + n +
               u"</name><v a=\"1\" b='x'>text &amp; more</v><empty/><!-- c --></entry>\n";
    }
    return out + u"</xmldata>";
}

const std::u16string& payload() {
    static const std::u16string text = tagHeavyPayload(u"");
    return text;
}

// The same behind a DOCTYPE, which takes the exact path: expat first.
const std::u16string& payloadWithDoctype() {
    static const std::u16string text =
        tagHeavyPayload(u"<!DOCTYPE xmldata [<!ELEMENT xmldata ANY>]>");
    return text;
}

void LexicalPass(benchmark::State& state) {
    const std::string text = vantle::utf::toUtf8(payload());
    for (auto _ : state) {
        if (vantle::xml::checkLexically(text).verdict != vantle::xml::Lexical::kPasses)
            state.SkipWithError("the payload was refused");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(LexicalPass)->Unit(benchmark::kMicrosecond);

void gate(benchmark::State& state, const std::u16string& text) {
    for (auto _ : state) {
        auto document = vantle::xml::parseDocument(text);
        if (!document) state.SkipWithError("the payload was refused");
        benchmark::DoNotOptimize(document);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size() * 2));
}

void WholeGate(benchmark::State& state) {
    gate(state, payload());
}
BENCHMARK(WholeGate)->Unit(benchmark::kMicrosecond);

void WholeGateWithDoctype(benchmark::State& state) {
    gate(state, payloadWithDoctype());
}
BENCHMARK(WholeGateWithDoctype)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
