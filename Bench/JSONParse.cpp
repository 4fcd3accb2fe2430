// JSON text -> Value (NSJSONSerialization), in one run on the same ~10 MB of service-like records
// (members with "_id", Chinese names, numbers and nested arrays). Each side's round parses the text
// five times after one untimed parse of its own; rounds of ours and the peer alternate after a
// warm-up round each, and the ratio is the median of the rounds' ratios with their spread:
//  - json.parse: ours (text -> Value tree, the tree then released) against simdjson's own DOM parse
//    into one reused parser, as a raw caller would (its tape is the whole result; nothing to free);
//  - json.parse.vs_rapidjson: ours against RapidJSON's mutable Document (its default pool
//    allocator), built and released per document as ours is.
//    All three copy the text into their own padded or pooled buffers, as their default calls do.
//  - value.copy_reply: copying the body of a parsed 1 MB reply (as a request hands it to its
//    delegate or a block), a million times per round, against copying a shared_ptr as often.
#include "Bench/MedianReporter.h"
#include "Platform/Foundation/NSJSONSerialization.h"

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <simdjson.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

std::string makeRecords(size_t bytes)
{
    const char* surnames[] = { "张", "王", "李", "赵", "陈", "刘", "杨", "黄", "周", "吴" };
    const char* given[] = { "伟", "芳", "娜", "秀英", "敏", "静", "丽", "强", "磊", "军", "洋", "勇" };
    const char* industries[] = { "金融", "制造业", "互联网", "教育", "医疗", "房地产" };
    const char* hobbies[] = { "足球", "围棋", "读书", "旅行", "摄影", "高尔夫" };
    std::mt19937 random(42);
    std::string out = "{\"code\":200,\"msg\":\"ok\",\"body\":[";
    char buf[160];
    for (int i = 0; out.size() < bytes; ++i) {
        if (i)
            out += ',';
        std::snprintf(buf, sizeof buf, "{\"_id\":\"%08x%08x%08x\",\"name\":\"%s%s\",\"phone\":\"138%08u\",", unsigned(random()),
            unsigned(random()), unsigned(i), surnames[random() % 10], given[random() % 12], unsigned(random() % 100000000));
        out += buf;
        std::snprintf(buf, sizeof buf, "\"age\":%u,\"score\":%.2f,\"vip\":%s,\"joined\":%llu,", unsigned(20 + random() % 50),
            (random() % 10000) / 100.0, random() % 2 ? "true" : "false", 1400000000000ULL + random() % 100000000000ULL);
        out += buf;
        out += "\"company\":{\"name\":\"";
        out += surnames[random() % 10];
        out += "氏集团有限公司\",\"industry\":\"";
        out += industries[random() % 6];
        out += "\",\"employees\":" + std::to_string(random() % 5000) + "},\"hobbies\":[";
        int count = int(random() % 4);
        for (int h = 0; h < count; ++h) {
            if (h)
                out += ',';
            out += std::string("\"") + hobbies[random() % 6] + "\"";
        }
        out += "],\"activities\":[";
        for (int a = 0; a < 3; ++a) {
            if (a)
                out += ',';
            out += "{\"id\":" + std::to_string(random() % 100000) + ",\"title\":\"年度会员大会\",\"photos\":[\"/app/img/"
                + std::to_string(random() % 100000) + ".jpg\"]}";
        }
        out += "],\"avatar\":null}";
    }
    out += "]}";
    return out;
}

const std::string& records()
{
    static const std::string text = makeRecords(10 * 1024 * 1024);
    return text;
}

void BM_OurParse(benchmark::State& state)
{
    const auto& text = records();
    for (auto _ : state) {
        auto value = NSJSONSerialization::JSONObjectWithString(text);
        if (!value.ok())
            state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void BM_SimdjsonDOM(benchmark::State& state)
{
    const auto& text = records();
    simdjson::dom::parser parser;
    for (auto _ : state) {
        auto element = parser.parse(text.data(), text.size());
        if (element.error())
            state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(element);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void BM_RapidjsonDocument(benchmark::State& state)
{
    const auto& text = records();
    for (auto _ : state) {
        rapidjson::Document document;
        document.Parse(text.data(), text.size());
        if (document.HasParseError())
            state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(document);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

const Value& megabyteReply()
{
    static const Value reply = *NSJSONSerialization::JSONObjectWithString(makeRecords(1024 * 1024));
    return reply;
}

void BM_CopyReplyBody(benchmark::State& state)
{
    const Value& body = megabyteReply()["body"];
    for (auto _ : state) {
        Value copy = body;
        benchmark::DoNotOptimize(copy);
    }
}

void BM_CopySharedPointer(benchmark::State& state)
{
    auto reply = std::make_shared<Value>(megabyteReply());
    for (auto _ : state) {
        auto copy = reply;
        benchmark::DoNotOptimize(copy);
    }
}

constexpr int kParsesPerRound = 5;
constexpr int kCopiesPerRound = 1000000;

// Each round first runs one untimed parse of its own: straight after the other side's round, a
// side would meet the heap as the other left it (our tree's freed pages, RapidJSON's pool chunks).
double timedParses(const std::function<void()>& parseOnce)
{
    parseOnce();
    return secondsOf([&] {
        for (int i = 0; i < kParsesPerRound; ++i)
            parseOnce();
    });
}

double ourParseRound()
{
    return timedParses([] {
        auto value = NSJSONSerialization::JSONObjectWithString(records());
        if (!value.ok())
            std::fprintf(stderr, "parse failed\n");
        benchmark::DoNotOptimize(value);
    });
}

double simdjsonRound()
{
    static simdjson::dom::parser parser;
    return timedParses([] {
        const auto& text = records();
        auto element = parser.parse(text.data(), text.size());
        if (element.error())
            std::fprintf(stderr, "parse failed\n");
        benchmark::DoNotOptimize(element);
    });
}

double rapidjsonRound()
{
    return timedParses([] {
        const auto& text = records();
        rapidjson::Document document;
        document.Parse(text.data(), text.size());
        if (document.HasParseError())
            std::fprintf(stderr, "parse failed\n");
        benchmark::DoNotOptimize(document);
    });
}

double copyReplyRound()
{
    const Value& body = megabyteReply()["body"];
    return secondsOf([&] {
        for (int i = 0; i < kCopiesPerRound; ++i) {
            Value copy = body;
            benchmark::DoNotOptimize(copy);
        }
    });
}

double copySharedPointerRound()
{
    static auto reply = std::make_shared<Value>(megabyteReply());
    return secondsOf([&] {
        for (int i = 0; i < kCopiesPerRound; ++i) {
            auto copy = reply;
            benchmark::DoNotOptimize(copy);
        }
    });
}

// A warm-up round of each side, then `repetitions` alternating rounds.
InterleavedRatio warmedRatio(int repetitions, double (*ours)(), double (*peer)())
{
    ours();
    peer();
    return interleavedRatio(repetitions, ours, peer);
}

BENCHMARK(BM_OurParse)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SimdjsonDOM)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RapidjsonDocument)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyReplyBody)->UseRealTime();
BENCHMARK(BM_CopySharedPointer)->UseRealTime();


} // namespace

int main(int argc, char** argv)
{
    // Interleave the repetitions of the sides, so a load that comes and goes on the machine falls
    // on all of them alike instead of skewing one ratio.
    std::vector<char*> arguments(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    arguments.insert(arguments.begin() + 1, interleave.data());
    int count = int(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    megabyteReply();
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    printInterleavedRatio("json.parse.vs_rapidjson", warmedRatio(11, ourParseRound, rapidjsonRound), "1");
    printInterleavedRatio("json.parse", warmedRatio(11, ourParseRound, simdjsonRound), "4");
    printInterleavedRatio("value.copy_reply", warmedRatio(11, copyReplyRound, copySharedPointerRound), "2");
    return 0;
}
