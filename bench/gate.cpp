// A micro-benchmark of the well-formedness gate on a tag-heavy payload of
// about 1.5 Mi units: the lexical pass alone over its UTF-8, and the whole
// gate (validity check, UTF-8, lexical pass, pugixml's parse in place) over
// its UTF-16; and the fused pass, by windows and unit by unit, over the same
// payload without the comments and the declaration that it hands back.
// Built with the benchmarks as vantle_gate_bench; not a test.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <string_view>

#include "base/utf.h"
#include "utils/xml_gate.h"

namespace {

std::u16string tagHeavyPayload(std::u16string_view prolog, bool comments = true) {
    std::u16string out = comments ? u"<?xml version=\"1.0\"?>" : u"";
    out += prolog;
    out += u"<xmldata>";
    for (int i = 0; out.size() < 1536 * 1024; ++i) {
        const std::u16string n = vantle::utf::toUtf16(std::to_string(i));
        out += u"<entry id=\"" + n + u"\" state=\"true\"><name>asset-" + n +
               u"</name><v a=\"1\" b='x'>text &amp; more</v><empty/>";
        out += comments ? u"<!-- c --></entry>\n" : u"</entry>\n";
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

// What the fused pass judges whole: elements, attributes, text, references.
const std::u16string& plainPayload() {
    static const std::u16string text = tagHeavyPayload(u"", false);
    return text;
}

template <auto pass>
void fused(benchmark::State& state) {
    const std::u16string& text = plainPayload();
    const auto out = std::make_unique<char[]>(text.size() * 3);
    for (auto _ : state) {
        if (pass(text, out.get()).verdict != vantle::xml::Fused::kPasses)
            state.SkipWithError("the payload was not passed");
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size() * 2));
}
BENCHMARK(fused<vantle::xml::checkAndConvert>)->Name("FusedPass")->Unit(benchmark::kMicrosecond);
BENCHMARK(fused<vantle::xml::checkAndConvertByUnits>)
    ->Name("FusedPassByUnits")
    ->Unit(benchmark::kMicrosecond);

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

void WholeGatePlain(benchmark::State& state) {
    gate(state, plainPayload());
}
BENCHMARK(WholeGatePlain)->Unit(benchmark::kMicrosecond);

void WholeGateWithDoctype(benchmark::State& state) {
    gate(state, payloadWithDoctype());
}
BENCHMARK(WholeGateWithDoctype)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
