// JSON text -> Value (NSJSONSerialization) against simdjson's own DOM parse of the same ~10 MB
// of service-like records (members with "_id", Chinese names, numbers and nested arrays), in
// the same run. Ours includes building the Value tree and releasing it; the peer reuses one
// DOM parser, as a raw caller would.
#include "Bench/MedianReporter.h"
#include "Platform/Foundation/NSJSONSerialization.h"

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

const std::string& records()
{
    static const std::string text = [] {
        const char* surnames[] = { "张", "王", "李", "赵", "陈", "刘", "杨", "黄", "周", "吴" };
        const char* given[] = { "伟", "芳", "娜", "秀英", "敏", "静", "丽", "强", "磊", "军", "洋", "勇" };
        const char* industries[] = { "金融", "制造业", "互联网", "教育", "医疗", "房地产" };
        const char* hobbies[] = { "足球", "围棋", "读书", "旅行", "摄影", "高尔夫" };
        std::mt19937 random(42);
        std::string out = "{\"code\":200,\"msg\":\"ok\",\"body\":[";
        char buf[160];
        for (int i = 0; out.size() < 10 * 1024 * 1024; ++i) {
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
    }();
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

BENCHMARK(BM_OurParse)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SimdjsonDOM)->UseRealTime()->Unit(benchmark::kMillisecond);


} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double ours = reporter.median("BM_OurParse"), peer = reporter.median("BM_SimdjsonDOM");
    if (ours > 0 && peer > 0)
        std::printf("ratio json.parse %.2f goal 2\n", ours / peer);
    benchmark::Shutdown();
    return 0;
}
