#pragma once

#include <chrono>
#include <functional>

// Shared by the messaging benchmarks.
namespace bench {

// True when loopback is the only interface up; otherwise says why the benchmark refuses to run.
bool isolatedOrRefuse(const char* programPath);

// Runs the event loop until `done` holds (checked every millisecond) or `limit` has passed;
// false on the latter.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);

}  // namespace bench
