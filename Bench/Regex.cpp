// The regex cache against raw ICU on the same work: find the first match of an expression in
// a short UTF-8 subject and give its range. Peers: ICU opening the expression on every call,
// and ICU with expressions compiled once up front (the best a caller can do by hand).
#include "Libraries/Regex/NSString+RegexAdditions.h"

#include <benchmark/benchmark.h>
#include <unicode/uregex.h>
#include <unicode/ustring.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

std::vector<std::string> makeSubjects()
{
    std::vector<std::string> subjects;
    for (int i = 0; i < 64; ++i)
        subjects.push_back("member" + std::to_string(i) + " <m" + std::to_string(i * 7) + "@example.com> joined "
            + std::to_string(2000 + i));
    return subjects;
}

std::vector<std::string> makeExpressions(int count)
{
    std::vector<std::string> expressions;
    for (int i = 0; i < count; ++i)
        expressions.push_back("<(\\w+)@(\\w+)\\.com>|joined (" + std::to_string(2000 + i) + ")");
    return expressions;
}

const std::vector<std::string>& subjects()
{
    static const auto shared = makeSubjects();
    return shared;
}

NSRange icuFind(URegularExpression* regex, const std::string& subject)
{
    UChar text[256];
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8(text, 256, &length, subject.data(), int32_t(subject.size()), &status);
    uregex_setText(regex, text, length, &status);
    NSRange range { NSNotFound, 0 };
    if (uregex_find(regex, 0, &status)) {
        int32_t start = uregex_start(regex, 0, &status);
        range = { size_t(start), size_t(uregex_end(regex, 0, &status) - start) };
    }
    // The text lives on this stack frame: detach it before returning.
    uregex_setText(regex, text, 0, &status);
    return range;
}

URegularExpression* icuOpen(const std::string& expression)
{
    UChar pattern[256];
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8(pattern, 256, &length, expression.data(), int32_t(expression.size()), &status);
    return uregex_open(pattern, length, 0, nullptr, &status);
}

void ours(benchmark::State& state, int expressionCount)
{
    const auto expressions = makeExpressions(expressionCount);
    size_t i = 0;
    for (auto _ : state) {
        const auto& subject = subjects()[i % subjects().size()];
        benchmark::DoNotOptimize(rangeOfRegex(subject, expressions[i % expressions.size()]));
        ++i;
    }
}

void openPerCall(benchmark::State& state, int expressionCount)
{
    const auto expressions = makeExpressions(expressionCount);
    size_t i = 0;
    for (auto _ : state) {
        URegularExpression* regex = icuOpen(expressions[i % expressions.size()]);
        benchmark::DoNotOptimize(icuFind(regex, subjects()[i % subjects().size()]));
        uregex_close(regex);
        ++i;
    }
}

void precompiled(benchmark::State& state, int expressionCount)
{
    const auto expressions = makeExpressions(expressionCount);
    std::vector<URegularExpression*> handles;
    for (const auto& expression : expressions)
        handles.push_back(icuOpen(expression));
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(icuFind(handles[i % handles.size()], subjects()[i % subjects().size()]));
        ++i;
    }
    for (auto* handle : handles)
        uregex_close(handle);
}

struct Case {
    const char* name;
    int expressions;
};
const Case kCases[] = { { "repeated", 1 }, { "rotating8", 8 }, { "rotating60", 60 } };

// Keeps the median time of each benchmark (or its only run without repetitions).
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const auto& run : runs) {
            std::string name = run.run_name.function_name;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                medians[name] = run.GetAdjustedRealTime();
            else if (run.run_type == Run::RT_Iteration && !medians.count(name))
                medians[name] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> medians;
};

} // namespace

int main(int argc, char** argv)
{
    for (const auto& c : kCases) {
        benchmark::RegisterBenchmark((std::string("ours/") + c.name).c_str(), ours, c.expressions);
        benchmark::RegisterBenchmark((std::string("icu_open_per_call/") + c.name).c_str(), openPerCall, c.expressions);
        benchmark::RegisterBenchmark((std::string("icu_precompiled/") + c.name).c_str(), precompiled, c.expressions);
    }
    // Interleave the repetitions of ours and the peers so a load that comes and goes on the
    // machine falls on both sides alike instead of skewing one ratio.
    std::vector<char*> arguments(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    arguments.insert(arguments.begin() + 1, interleave.data());
    int count = int(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    for (const auto& c : kCases) {
        double mine = reporter.medians[std::string("ours/") + c.name];
        double open = reporter.medians[std::string("icu_open_per_call/") + c.name];
        double compiled = reporter.medians[std::string("icu_precompiled/") + c.name];
        if (mine <= 0 || open <= 0 || compiled <= 0)
            continue;
        std::printf("ratio regex.%s.vs_open_per_call %.2f goal 0.25\n", c.name, mine / open);
        std::printf("ratio regex.%s.vs_precompiled %.2f goal 1.3\n", c.name, mine / compiled);
    }
    return 0;
}
