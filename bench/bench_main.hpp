// The shared main of the benchmarks that run against one set-up fixture.
#pragma once

#include <cstdio>
#include <exception>

#include <benchmark/benchmark.h>

namespace brimvale::bench_support {

// Builds a `Fixture` with `set_up`, publishes it in `current` for the benchmarks, runs `warm_up`
// (when given) and every registered benchmark, and releases the fixture. Returns the process's
// exit code: 1 with "<name>: <reason>" on stderr when set-up or warm-up throws.
template <class Fixture>
int run_benchmarks(int argc, char** argv, const char* name, Fixture*& current, void (*set_up)(Fixture&),
                   void (*warm_up)() = nullptr) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  try {
    Fixture fixture;
    set_up(fixture);
    current = &fixture;
    if (warm_up) warm_up();
    benchmark::RunSpecifiedBenchmarks();
    current = nullptr;
  } catch (const std::exception& e) {
    current = nullptr;
    std::fprintf(stderr, "%s: %s\n", name, e.what());
    return 1;
  }
  benchmark::Shutdown();
  return 0;
}

}  // namespace brimvale::bench_support
