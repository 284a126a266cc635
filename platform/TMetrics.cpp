#include "platform/TMetrics.h"

#include <algorithm>
#include <charconv>

#include "platform/TMutex.h"
#include "platform/TProcessStats.h"

namespace {

struct TRegistry {
  TMutex Lock;
  std::vector<TMetrics::TFamily*> Families GUARDED_BY(Lock);
};

// Made at the first registration, so that it outlives every family with
// static storage (they are destroyed before it).
TRegistry& Registry() {
  static TRegistry registry;
  return registry;
}

// The room Render reserves at first: a scrape of a busy server fits.
constexpr size_t kRenderReserve = 64 * 1024;

void AppendInteger(std::string& out, int64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

void AppendUnsigned(std::string& out, uint64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

// The shortest text that reads back as the same double, which Prometheus's
// parser takes ("5e-05", "0.25", "60").
void AppendDouble(std::string& out, double value) {
  char digits[32];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

std::string UnsignedText(uint64_t value) {
  std::string text;
  AppendUnsigned(text, value);
  return text;
}

const char* KindName(TMetrics::TKind kind) {
  switch (kind) {
    case TMetrics::TKind::Counter: return "counter";
    case TMetrics::TKind::Gauge: return "gauge";
    case TMetrics::TKind::Histogram: return "histogram";
  }
  return "untyped";
}

// Help texts escape the backslash and the line feed.
void AppendHelp(std::string& out, std::string_view help) {
  for (const char c : help) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
}

void AppendFamilyHeader(std::string& out, std::string_view name, std::string_view help, const char* kind) {
  out += "# HELP ";
  out += name;
  out += ' ';
  AppendHelp(out, help);
  out += "\n# TYPE ";
  out += name;
  out += ' ';
  out += kind;
  out += '\n';
}

void AppendProcessGauge(std::string& out, const char* name, const char* help, const char* kind, double value) {
  AppendFamilyHeader(out, name, help, kind);
  out += name;
  out += ' ';
  AppendDouble(out, value);
  out += '\n';
}

// The Prometheus client libraries' process metrics, under their standard
// names so that the usual dashboards and alerts apply unchanged.
void AppendProcessMetrics(std::string& out) {
  const TProcessStats stats = TProcessStats::Read();
  AppendProcessGauge(out, "process_cpu_seconds_total", "Total user and system CPU time spent in seconds.", "counter",
                     stats.CpuSeconds);
  AppendProcessGauge(out, "process_open_fds", "Number of open file descriptors.", "gauge", stats.OpenFiles);
  AppendProcessGauge(out, "process_max_fds", "Maximum number of open file descriptors.", "gauge", stats.MaxOpenFiles);
  AppendProcessGauge(out, "process_virtual_memory_bytes", "Virtual memory size in bytes.", "gauge",
                     stats.VirtualBytes);
  AppendProcessGauge(out, "process_resident_memory_bytes", "Resident memory size in bytes.", "gauge",
                     stats.ResidentBytes);
  AppendProcessGauge(out, "process_start_time_seconds", "Start time of the process since unix epoch in seconds.",
                     "gauge", stats.StartTime);
  AppendProcessGauge(out, "process_threads", "Number of OS threads in the process.", "gauge", stats.Threads);
}

}  // namespace

TMetrics::TFamily::TFamily(std::string name, std::string help, TKind kind, std::vector<std::string> labelSets)
    : FamilyName(std::move(name)), Help(std::move(help)), Kind(kind), LabelSets(std::move(labelSets)) {}

void TMetrics::TFamily::Write(std::string& out) const {
  AppendFamilyHeader(out, FamilyName, Help, KindName(Kind));
  WriteSamples(out);
}

void TMetrics::TFamily::WriteSample(std::string& out, std::string_view suffix, size_t labelSet,
                                    std::string_view extraLabel, std::string_view value) const {
  out += FamilyName;
  out += suffix;
  const std::string& labels = LabelSets[labelSet];
  if (!labels.empty() || !extraLabel.empty()) {
    out += '{';
    out += labels;
    if (!labels.empty() && !extraLabel.empty()) out += ',';
    out += extraLabel;
    out += '}';
  }
  out += ' ';
  out += value;
  out += '\n';
}

TMetrics::TCounter::TCounter(std::string name, std::string help, std::vector<std::string> labelSets)
    : TFamily(std::move(name), std::move(help), TKind::Counter, std::move(labelSets)),
      Values(std::make_unique<std::atomic<uint64_t>[]>(LabelSets.size())) {
  Publish();
}

void TMetrics::TCounter::WriteSamples(std::string& out) const {
  for (size_t set = 0; set < LabelSets.size(); ++set) WriteSample(out, "", set, "", UnsignedText(Value(set)));
}

TMetrics::TGauge::TGauge(std::string name, std::string help, std::vector<std::string> labelSets)
    : TFamily(std::move(name), std::move(help), TKind::Gauge, std::move(labelSets)),
      Values(std::make_unique<std::atomic<int64_t>[]>(LabelSets.size())) {
  Publish();
}

void TMetrics::TGauge::WriteSamples(std::string& out) const {
  for (size_t set = 0; set < LabelSets.size(); ++set) {
    std::string value;
    AppendInteger(value, Value(set));
    WriteSample(out, "", set, "", value);
  }
}

TMetrics::THistogram::THistogram(std::string name, std::string help, std::vector<std::string> labelSets)
    : TFamily(std::move(name), std::move(help), TKind::Histogram, std::move(labelSets)),
      Series(std::make_unique<TSeries[]>(LabelSets.size())) {
  Publish();
}

void TMetrics::THistogram::Observe(std::chrono::nanoseconds elapsed, size_t labelSet) {
  const int64_t nanoseconds = std::max<int64_t>(elapsed.count(), 0);
  const auto bound = std::lower_bound(std::begin(kBoundsNanoseconds), std::end(kBoundsNanoseconds), nanoseconds);
  TSeries& series = Series[labelSet];
  series.Buckets[bound - std::begin(kBoundsNanoseconds)].fetch_add(1, std::memory_order_relaxed);
  series.SumNanoseconds.fetch_add(static_cast<uint64_t>(nanoseconds), std::memory_order_relaxed);
}

uint64_t TMetrics::THistogram::Count(size_t labelSet) const {
  uint64_t count = 0;
  for (const auto& bucket : Series[labelSet].Buckets) count += bucket.load(std::memory_order_relaxed);
  return count;
}

void TMetrics::THistogram::WriteSamples(std::string& out) const {
  // The bounds' label texts are the same for every series: made once.
  static const std::vector<std::string> boundLabels = [] {
    std::vector<std::string> labels;
    for (const int64_t bound : kBoundsNanoseconds) {
      // Fixed notation reads best at a glance: 0.00005, 0.25, 60.
      char digits[32];
      const auto end =
          std::to_chars(digits, digits + sizeof digits, static_cast<double>(bound) / 1e9, std::chars_format::fixed).ptr;
      labels.push_back("le=\"" + std::string(digits, end) + "\"");
    }
    labels.push_back("le=\"+Inf\"");
    return labels;
  }();
  for (size_t set = 0; set < LabelSets.size(); ++set) {
    const TSeries& series = Series[set];
    uint64_t cumulative = 0;
    for (size_t bucket = 0; bucket < kBucketCount; ++bucket) {
      cumulative += series.Buckets[bucket].load(std::memory_order_relaxed);
      WriteSample(out, "_bucket", set, boundLabels[bucket], UnsignedText(cumulative));
    }
    std::string sum;
    AppendDouble(sum, static_cast<double>(series.SumNanoseconds.load(std::memory_order_relaxed)) / 1e9);
    WriteSample(out, "_sum", set, "", sum);
    // The +Inf bucket's count, so that the two agree within one scrape.
    WriteSample(out, "_count", set, "", UnsignedText(cumulative));
  }
}

std::string TMetrics::Label(std::string_view name, std::string_view value) {
  std::string label(name);
  label += "=\"";
  for (const char c : value) {
    if (c == '\\' || c == '"') {
      label += '\\';
      label += c;
    } else if (c == '\n') {
      label += "\\n";
    } else {
      label += c;
    }
  }
  label += '"';
  return label;
}

std::string TMetrics::Render() {
  std::string out;
  out.reserve(kRenderReserve);
  {
    TRegistry& registry = Registry();
    TMutexLock guard(registry.Lock);
    for (const TFamily* family : registry.Families) family->Write(out);
  }
  AppendProcessMetrics(out);
  return out;
}

void TMetrics::Register(TFamily& family) {
  TRegistry& registry = Registry();
  TMutexLock guard(registry.Lock);
  // Kept in order of name, so that the exposition reads the same in every
  // program whatever order its modules were made in.
  auto& families = registry.Families;
  const auto place = std::lower_bound(families.begin(), families.end(), &family,
                                      [](const TFamily* a, const TFamily* b) { return a->Name() < b->Name(); });
  families.insert(place, &family);
}

void TMetrics::Unregister(TFamily& family) {
  TRegistry& registry = Registry();
  TMutexLock guard(registry.Lock);
  std::erase(registry.Families, &family);
}
