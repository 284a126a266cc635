#include "platform/TMetrics.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/TProgramRun.h"
#include "tests/common/TTempDir.h"

namespace {

using namespace std::chrono_literals;

// The value of the sample line that begins with series and a blank in
// text; -1 when there is none.
double SampleValue(const std::string& text, const std::string& series) {
  const std::string start = series + " ";
  size_t line = 0;
  while (line < text.size()) {
    if (text.compare(line, start.size(), start) == 0) return std::strtod(text.c_str() + line + start.size(), nullptr);
    const size_t end = text.find('\n', line);
    if (end == std::string::npos) break;
    line = end + 1;
  }
  return -1;
}

// The lines of text from the family's "# HELP" line up to the next family.
std::string FamilyText(const std::string& text, const std::string& name) {
  const size_t start = text.find("# HELP " + name + " ");
  if (start == std::string::npos) return std::string();
  const size_t next = text.find("# HELP ", start + 1);
  return text.substr(start, next == std::string::npos ? std::string::npos : next - start);
}

TEST(TMetricsTest, FamiliesRenderTheirHelpTypeAndSamplesInTheTextFormat) {
  TMetrics::TCounter counter("test_render_requests_total", "Requests.\nA second line, a \\ backslash.",
                             {TMetrics::Label("command", "1"), TMetrics::Label("command", "other")});
  TMetrics::TGauge gauge("test_render_open", "Open things.");
  counter.Add(3, 0);
  counter.Add(1, 1);
  gauge.Add(5);
  gauge.Add(-7);
  const std::string text = TMetrics::Render();
  EXPECT_EQ(FamilyText(text, "test_render_requests_total"),
            "# HELP test_render_requests_total Requests.\\nA second line, a \\\\ backslash.\n"
            "# TYPE test_render_requests_total counter\n"
            "test_render_requests_total{command=\"1\"} 3\n"
            "test_render_requests_total{command=\"other\"} 1\n");
  EXPECT_EQ(FamilyText(text, "test_render_open"),
            "# HELP test_render_open Open things.\n"
            "# TYPE test_render_open gauge\n"
            "test_render_open -2\n");
}

TEST(TMetricsTest, LabelValuesAreEscaped) {
  struct {
    const char* value;
    const char* expected;
  } cases[] = {
      {"plain", "reason=\"plain\""},
      {"a \"quoted\" word", "reason=\"a \\\"quoted\\\" word\""},
      {"back\\slash", "reason=\"back\\\\slash\""},
      {"two\nlines", "reason=\"two\\nlines\""},
      {"", "reason=\"\""},
  };
  for (const auto& c : cases) EXPECT_EQ(TMetrics::Label("reason", c.value), c.expected) << c.value;
}

TEST(TMetricsTest, AHistogramsBucketsAreCumulativeAndItsCountIsTheObservations) {
  TMetrics::THistogram histogram("test_bucket_seconds", "Durations.",
                                 {TMetrics::Label("command", "1"), TMetrics::Label("command", "2")});
  // A bound belongs to its own bucket: "le" is "less than or equal".
  struct {
    std::chrono::nanoseconds elapsed;
    const char* smallestBucket;  // the le of the first bucket that holds it
  } cases[] = {
      {0ns, "0.00005"}, {50us, "0.00005"}, {50001ns, "0.0001"},
      {1ms, "0.001"},   {3ms, "0.005"},    {700ms, "1"},
      {60s, "60"},      {61s, "+Inf"},     {std::chrono::hours(2), "+Inf"},
  };
  const std::vector<std::string> bounds = {"0.00005", "0.0001", "0.00025", "0.0005", "0.001", "0.0025", "0.005",
                                           "0.01",    "0.025",  "0.05",    "0.1",    "0.25",  "0.5",    "1",
                                           "2.5",     "5",      "10",      "30",     "60",    "+Inf"};
  for (const auto& c : cases) {
    const std::string before = TMetrics::Render();
    histogram.Observe(c.elapsed, 1);
    const std::string after = TMetrics::Render();
    bool reached = false;
    for (const std::string& bound : bounds) {
      reached = reached || bound == c.smallestBucket;
      const std::string series = "test_bucket_seconds_bucket{command=\"2\",le=\"" + bound + "\"}";
      EXPECT_EQ(SampleValue(after, series) - SampleValue(before, series), reached ? 1 : 0)
          << c.elapsed.count() << "ns in " << bound;
    }
  }
  const std::string text = TMetrics::Render();
  const double count = static_cast<double>(std::size(cases));
  EXPECT_EQ(SampleValue(text, "test_bucket_seconds_count{command=\"2\"}"), count);
  EXPECT_EQ(SampleValue(text, "test_bucket_seconds_bucket{command=\"2\",le=\"+Inf\"}"), count);
  EXPECT_EQ(histogram.Count(1), std::size(cases));
  EXPECT_NEAR(SampleValue(text, "test_bucket_seconds_sum{command=\"2\"}"), 7200 + 61 + 60 + 0.7 + 0.004 + 0.0001, 1e-6);
  // The other label set saw nothing.
  EXPECT_EQ(SampleValue(text, "test_bucket_seconds_count{command=\"1\"}"), 0);
  EXPECT_EQ(SampleValue(text, "test_bucket_seconds_bucket{command=\"1\",le=\"+Inf\"}"), 0);
}

TEST(TMetricsTest, AFamilyLeavesTheExpositionWhenDestroyed) {
  {
    TMetrics::TCounter counter("test_leaving_total", "Gone soon.");
    EXPECT_NE(TMetrics::Render().find("test_leaving_total 0\n"), std::string::npos);
  }
  EXPECT_EQ(TMetrics::Render().find("test_leaving_total"), std::string::npos);
}

TEST(TMetricsTest, CountsFromManyThreadsAreAllKept) {
  TMetrics::TCounter counter("test_threads_total", "Counted by many threads.");
  TMetrics::THistogram histogram("test_threads_seconds", "Observed by many threads.");
  constexpr int kThreads = 8;
  constexpr int kEach = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        counter.Add();
        histogram.Observe(std::chrono::microseconds(i % 3000));
      }
    });
  }
  // Scrapes while they count see whole lines.
  for (int i = 0; i < 20; ++i) EXPECT_GE(SampleValue(TMetrics::Render(), "test_threads_total"), 0);
  for (auto& thread : threads) thread.join();
  const std::string text = TMetrics::Render();
  EXPECT_EQ(SampleValue(text, "test_threads_total"), kThreads * kEach);
  EXPECT_EQ(SampleValue(text, "test_threads_seconds_count"), kThreads * kEach);
}

TEST(TMetricsTest, TheProcessMetricsAreReadFromTheSystem) {
  const std::string text = TMetrics::Render();
  const double now = static_cast<double>(std::time(nullptr));
  // This test's own threads: the main one at least.
  EXPECT_GE(SampleValue(text, "process_threads"), 1);
  EXPECT_GT(SampleValue(text, "process_resident_memory_bytes"), 1024 * 1024);
  EXPECT_GT(SampleValue(text, "process_virtual_memory_bytes"), SampleValue(text, "process_resident_memory_bytes"));
  EXPECT_GE(SampleValue(text, "process_cpu_seconds_total"), 0);
  // Standard input, output and error at least.
  EXPECT_GE(SampleValue(text, "process_open_fds"), 3);
  EXPECT_GT(SampleValue(text, "process_max_fds"), SampleValue(text, "process_open_fds"));
  const double started = SampleValue(text, "process_start_time_seconds");
  EXPECT_LE(started, now + 1);
  EXPECT_GT(started, now - 3600);

  // A descriptor more is seen at the next scrape.
  const int extra = dup(0);
  ASSERT_GE(extra, 0);
  EXPECT_EQ(SampleValue(TMetrics::Render(), "process_open_fds"), SampleValue(text, "process_open_fds") + 1);
  close(extra);
}

TEST(TMetricsTest, PromtoolAcceptsTheExposition) {
  TMetrics::TCounter counter("test_promtool_total", "Counted for promtool.",
                             {TMetrics::Label("result", "ok"),
                              TMetrics::Label("result", "failed") + "," + TMetrics::Label("reason", "a \"b\"")});
  TMetrics::TGauge gauge("test_promtool_open", "A gauge for promtool.");
  TMetrics::THistogram histogram("test_promtool_seconds", "A histogram for promtool.",
                                 {TMetrics::Label("command", "1")});
  counter.Add(2, 1);
  gauge.Set(-4);
  histogram.Observe(3ms);
  histogram.Observe(90s);
  TTempDir folder;
  const TProgramRun run =
      RunProgram({"/usr/bin/promtool", "check", "metrics"}, folder.Path() / "promtool", TMetrics::Render());
  EXPECT_EQ(run.Code, 0) << "promtool (Debian's prometheus package, which scripts/setup.sh installs): " << run.Out
                         << run.Err;
  EXPECT_EQ(run.Out + run.Err, "");
}

}  // namespace
