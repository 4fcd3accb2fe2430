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
