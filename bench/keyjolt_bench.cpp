// SPDX-License-Identifier: MIT
// Whole-process time of keyjolt against the sleeps it takes on purpose (the
// device's settle time, the pause after each Enter, the hold before the device
// goes), with the uinput stand-in preloaded and sleeping for real. Each repetition
// starts one process and waits for it; the counters give the ratio to those
// sleeps and the time beyond them (per keystroke for the long text).
//
// Run from a build directory:  bench/keyjolt_bench
// It runs under a private tmpfs on /run (as root), so the machine's own lock
// files are not touched.
#include "ev.h"
#include "inject.h"
#include "run_tool.h"
#include "shim_log.h"
#include "test_keyjolt_sandbox.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace {

double now_seconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// One keyjolt process from start to end, in seconds; negative on failure. The
// stand-in sleeps for real, on the real clock, and keeps no log.
double run_once(const std::vector<std::string>& args) {
    static const tool_options opts{.env = shim_env({.real_sleep = true, .fake_clock = false})};
    std::vector<std::string> argv{KEYJOLT_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    const double start = now_seconds();
    const tool_result run = run_tool(argv, opts);
    const double elapsed = now_seconds() - start;
    return run.status == 0 ? elapsed : -1;
}

// The sleeps of a text run: the settle time, one pause per Enter, and the hold
// before the device goes where the text does not end in Enter.
double text_sleeps(int enters, bool held) {
    return (sleepms + static_cast<double>(enters) * enter_pause_us + (held ? sleepms : 0)) * 1e-6;
}

void run_case(benchmark::State& state, const std::vector<std::string>& args, double sleeps,
              double keystrokes) {
    for (auto _ : state) {
        const double elapsed = run_once(args);
        if (elapsed < 0) {
            state.SkipWithError("keyjolt did not run to status 0");
            return;
        }
        state.SetIterationTime(elapsed);
        state.counters["ratio"] = elapsed / sleeps;
        state.counters["beyond_us"] = (elapsed - sleeps) * 1e6;
        if (keystrokes > 0)
            state.counters["beyond_us_per_key"] = (elapsed - sleeps) * 1e6 / keystrokes;
    }
}

void BM_short_text(benchmark::State& state) {
    run_case(state, {"Hello"}, text_sleeps(0, true), 0);
}

void BM_three_enters(benchmark::State& state) {
    run_case(state, {"one\\ntwo\\nthree\\n"}, text_sleeps(3, false), 0);
}

void BM_text_10000(benchmark::State& state) {
    static const std::string text = [] {
        const std::string pattern = "The quick brown fox jumps over the lazy dog; ";
        std::string t;
        while (t.size() < 10'000)
            t += pattern;
        t.resize(10'000);
        return t;
    }();
    run_case(state, {text}, text_sleeps(0, true), 10'000);
}

void BM_keycode_ctrl_c(benchmark::State& state) {
    run_case(state, {"--keycode", "17", "67"}, 2 * sleepms * 1e-6, 0);
}

} // namespace

// One process per iteration; medians over repetitions.
BENCHMARK(BM_short_text)->UseManualTime()->Iterations(1)->Repetitions(21)->ReportAggregatesOnly();
BENCHMARK(BM_three_enters)->UseManualTime()->Iterations(1)->Repetitions(7)->ReportAggregatesOnly();
BENCHMARK(BM_text_10000)->UseManualTime()->Iterations(1)->Repetitions(21)->ReportAggregatesOnly();
BENCHMARK(BM_keycode_ctrl_c)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(21)
    ->ReportAggregatesOnly();

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    const run_sandbox box = enter_private_run();
    if (!box.ok) {
        std::fprintf(stderr, "keyjolt_bench: no private /run (%s)\n", box.why.c_str());
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
