// MedianReporter: the console reporter that also keeps each benchmark's median real time
// (or the median of its runs without aggregates), so a program can print its "ratio" lines.
#pragma once

#include <algorithm>
#include <benchmark/benchmark.h>
#include <map>
#include <string>
#include <vector>

class MedianReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (auto& run : runs) {
            auto name = run.run_name.function_name;
            if (run.run_type == Run::RT_Aggregate) {
                if (run.aggregate_name == "median")
                    medians[name] = run.GetAdjustedRealTime();
            } else if (!run.error_occurred) {
                samples[name].push_back(run.GetAdjustedRealTime());
            }
        }
    }
    double median(const std::string& name)
    {
        if (medians.count(name))
            return medians[name];
        auto values = samples[name];
        if (values.empty())
            return 0;
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    }

private:
    std::map<std::string, double> medians;
    std::map<std::string, std::vector<double>> samples;
};

// Interleaved comparison: ours and the peer run alternately (ours, peer, ours, peer, ...) so that
// both see the same machine load; each pair gives one ratio. The line printed is
//     ratio <name> <median ratio> goal <bound> spread <lowest>-<highest>
// so scripts that read the first five fields keep working and a reader sees the noise.
#include <chrono>
#include <cstdio>
#include <functional>

struct InterleavedRatio {
    double median { 0 };
    double lowest { 0 };
    double highest { 0 };
    std::vector<double> ours;  // seconds per run, in order
    std::vector<double> peers;
};

// Times one call of `work` in seconds of real time.
inline double secondsOf(const std::function<void()>& work)
{
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A round measured right after an untimed one of the same side, so that each side's threads and
// connections are awake from its own work, not the other side's.
inline std::function<double()> afterAnUntimedRound(std::function<double()> round)
{
    return [round] {
        round();
        return round();
    };
}

// `ours` and `peer` each run one measured round and answer its seconds (use secondsOf, or time
// only part of the round). At least five repetitions.
inline InterleavedRatio interleavedRatio(int repetitions, const std::function<double()>& ours,
    const std::function<double()>& peer)
{
    InterleavedRatio result;
    std::vector<double> ratios;
    for (int i = 0; i < std::max(repetitions, 5); ++i) {
        double o = ours();
        double p = peer();
        result.ours.push_back(o);
        result.peers.push_back(p);
        if (o > 0 && p > 0)
            ratios.push_back(o / p);
    }
    if (ratios.empty())
        return result;
    std::sort(ratios.begin(), ratios.end());
    result.median = ratios.size() % 2 ? ratios[ratios.size() / 2]
                                      : (ratios[ratios.size() / 2 - 1] + ratios[ratios.size() / 2]) / 2;
    result.lowest = ratios.front();
    result.highest = ratios.back();
    return result;
}

inline void printInterleavedRatio(const char* name, const InterleavedRatio& ratio, const char* goal)
{
    if (ratio.median <= 0)
        return;
    auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    std::printf("%s: ours %.3g s, peer %.3g s (medians of %zu interleaved runs)\n", name, median(ratio.ours),
        median(ratio.peers), ratio.ours.size());
    std::printf("ratio %s %.2f goal %s spread %.2f-%.2f\n", name, ratio.median, goal, ratio.lowest, ratio.highest);
    std::fflush(stdout);
}
