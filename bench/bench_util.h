// Shared helpers of the benchmarks: figures in the one printed format.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

namespace kovo::bench {

// One figure per line: `figure <name> <value> <unit>`.
inline void figure(const std::string& name, double value, const std::string& unit) {
  std::printf("figure %s %.6g %s\n", name.c_str(), value, unit.c_str());
  std::fflush(stdout);
}

template <class F>
double secondsOf(F&& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace kovo::bench
