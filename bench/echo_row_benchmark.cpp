// The console's cost per echo row with no terminal behind it: ZoneAdvance,
// PrintText of the head, PrintText of the name, NewLine on a full text
// area (each NewLine scrolls), as the key walk does it. Counts the frames
// written and their bytes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench_database.hpp"
#include "services/console/console_ops.hpp"
#include "services/console/terminal.hpp"

namespace bench {
namespace {

using services::console::Console;
using services::console::Terminal;

// An 80x25 UTF-8 terminal that only counts what it is given.
class CountingTerminal final : public Terminal {
 public:
  Size size() const override {
    ++size_queries_;
    return Size{25, 80};
  }
  bool utf8() const override { return true; }
  void Write(std::string_view bytes) override {
    ++writes_;
    bytes_ += bytes.size();
  }
  Event Wait(std::optional<Clock::time_point>, std::string*) override {
    return Event::kHangUp;
  }
  bool break_pending() const override { return false; }
  void AcknowledgeBreak() override {}
  bool TakeResize() override { return false; }
  Clock::time_point Now() const override { return Clock::now(); }
  void SleepUntil(Clock::time_point) override {}

  std::size_t writes_ = 0;
  std::size_t bytes_ = 0;
  mutable std::size_t size_queries_ = 0;
};

void EchoRows(benchmark::State& state) {
  std::vector<std::string> names;
  for (int record = 3; record < 1003; ++record) {
    names.push_back(BenchName(record));
  }
  CountingTerminal terminal;
  Console console(terminal);
  console.ClearScreen();
  auto echo = [&](std::size_t i) {
    console.ZoneAdvance();
    console.PrintText("Address Line #1: ");
    console.PrintText(names[i % names.size()]);
    console.NewLine();
  };
  for (std::size_t i = 0; i < 30; ++i) echo(i);  // the text area is full
  terminal.writes_ = 0;
  terminal.bytes_ = 0;
  terminal.size_queries_ = 0;
  std::size_t i = 0;
  for (auto _ : state) echo(i++);
  const auto rows = static_cast<double>(state.iterations());
  state.counters["bytes_per_row"] = static_cast<double>(terminal.bytes_) / rows;
  state.counters["writes_per_row"] =
      static_cast<double>(terminal.writes_) / rows;
  state.counters["size_queries_per_row"] =
      static_cast<double>(terminal.size_queries_) / rows;
}
BENCHMARK(EchoRows);

}  // namespace
}  // namespace bench

BENCHMARK_MAIN();
