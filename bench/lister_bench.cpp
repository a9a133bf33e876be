// SPDX-License-Identifier: MIT
// The in-process work of a run: the header scan with its rows and list
// files, and the beacon rewrite.
#include <benchmark/benchmark.h>

#include <string>

#include "beacon/beacon_update.h"
#include "header_records.h"
#include "list/header_scan.h"
#include "list/list_files.h"

namespace {

std::string full_header() {
  std::string file;
  for (unsigned i = 0; i < 499; ++i) {
    lister_test::raw_record r;
    r.kind = i % 4 == 0 ? "P" : "A";
    r.status = "N";
    r.number = 1000 + i;
    r.to_name = "PA" + std::to_string(i % 50) + "XY";
    r.at_name = "PI8AMS";
    r.third_name = "PE1ABC";
    r.text = "Bericht over de vergadering " + std::to_string(i);
    file += r.bytes();
  }
  return file;
}

std::string thirty_line_beacon() {
  std::string text =
      "PI8AMS mailbox Amsterdam\r\nMomenteel: 0 actieve berichten.\r\n"
      "Er is post voor:  niemand.\r\n";
  for (int i = 3; i < 30; ++i) {
    text += "Regel " + std::to_string(i) + " van de bakentekst, met wat uitleg erbij.\r\n";
  }
  return text;
}

void header_scan(benchmark::State& state) {
  const std::string file = full_header();
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    lister::list_scan scan = lister::scan_header_bytes(file, true);
    benchmark::DoNotOptimize(scan);
  }
  state.SetItemsProcessed(state.iterations() * 499);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(file.size()));
  state.SetLabel("items: records");
}
BENCHMARK(header_scan);

void beacon_rewrite(benchmark::State& state) {
  const std::string raw = thirty_line_beacon();
  const std::string mail_line = "Er is post voor:  PA1XY PA2XY PA3XY ";
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    std::string out = lister::rewrite_beacon_text(raw, 375, mail_line);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * 30);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(raw.size()));
  state.SetLabel("items: lines");
}
BENCHMARK(beacon_rewrite);

}  // namespace

BENCHMARK_MAIN();
