// The process-wide registry of metrics and their Prometheus text exposition
// (format 0.0.4). Metric families are objects with static storage in the
// module that counts them: they register themselves once made and leave
// before they are destroyed; each name is registered once. A family shows
// in the programs that link the module holding it. Counting is lock-free
// and allocates nothing, so that any thread may count on a request's path;
// Render takes the registry's lock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TMetrics {
 public:
  enum class TKind { Counter, Gauge, Histogram };

  // One family: a name, its help text, its kind and a fixed set of label
  // sets (each `name="value",...` as Label makes them; one empty set for a
  // family without labels), whose samples are addressed by their index.
  class TFamily {
   public:
    TFamily(std::string name, std::string help, TKind kind, std::vector<std::string> labelSets);
    virtual ~TFamily() = default;
    TFamily(const TFamily&) = delete;
    TFamily& operator=(const TFamily&) = delete;

    const std::string& Name() const { return FamilyName; }
    size_t LabelSetCount() const { return LabelSets.size(); }
    // Appends the family's "# HELP", "# TYPE" and sample lines.
    void Write(std::string& out) const;

   protected:
    // A family is rendered only while whole: the last step of each kind's
    // constructor, and the first of its destructor.
    void Publish() { TMetrics::Register(*this); }
    void Withdraw() { TMetrics::Unregister(*this); }
    virtual void WriteSamples(std::string& out) const = 0;
    // Appends `name{labels} value` for the label set, with extraLabel
    // (`le="0.5"`, say) after the set's own labels when given.
    void WriteSample(std::string& out, std::string_view suffix, size_t labelSet, std::string_view extraLabel,
                     std::string_view value) const;

    const std::string FamilyName;
    const std::string Help;
    const TKind Kind;
    const std::vector<std::string> LabelSets;
  };

  class TCounter : public TFamily {
   public:
    TCounter(std::string name, std::string help, std::vector<std::string> labelSets = {std::string()});
    ~TCounter() override { Withdraw(); }
    void Add(uint64_t amount = 1, size_t labelSet = 0) {
      Values[labelSet].fetch_add(amount, std::memory_order_relaxed);
    }
    uint64_t Value(size_t labelSet = 0) const { return Values[labelSet].load(std::memory_order_relaxed); }

   private:
    void WriteSamples(std::string& out) const override;
    const std::unique_ptr<std::atomic<uint64_t>[]> Values;
  };

  class TGauge : public TFamily {
   public:
    TGauge(std::string name, std::string help, std::vector<std::string> labelSets = {std::string()});
    ~TGauge() override { Withdraw(); }
    void Add(int64_t delta, size_t labelSet = 0) { Values[labelSet].fetch_add(delta, std::memory_order_relaxed); }
    void Set(int64_t value, size_t labelSet = 0) { Values[labelSet].store(value, std::memory_order_relaxed); }
    int64_t Value(size_t labelSet = 0) const { return Values[labelSet].load(std::memory_order_relaxed); }

   private:
    void WriteSamples(std::string& out) const override;
    const std::unique_ptr<std::atomic<int64_t>[]> Values;
  };

  // Durations in seconds, in fixed buckets from 50 microseconds to a
  // minute. Each observation lands in one bucket; Render adds them up into
  // Prometheus's cumulative buckets, so _count always equals the +Inf
  // bucket.
  class THistogram : public TFamily {
   public:
    static constexpr int64_t kBoundsNanoseconds[] = {
        50'000,        100'000,       250'000,        500'000,        1'000'000,     2'500'000,   5'000'000,
        10'000'000,    25'000'000,    50'000'000,     100'000'000,    250'000'000,   500'000'000, 1'000'000'000,
        2'500'000'000, 5'000'000'000, 10'000'000'000, 30'000'000'000, 60'000'000'000};
    // The finite buckets and the +Inf one.
    static constexpr size_t kBucketCount = std::size(kBoundsNanoseconds) + 1;

    THistogram(std::string name, std::string help, std::vector<std::string> labelSets = {std::string()});
    ~THistogram() override { Withdraw(); }
    void Observe(std::chrono::nanoseconds elapsed, size_t labelSet = 0);
    uint64_t Count(size_t labelSet = 0) const;

   private:
    struct TSeries {
      std::atomic<uint64_t> Buckets[kBucketCount];
      std::atomic<uint64_t> SumNanoseconds{0};
    };
    void WriteSamples(std::string& out) const override;
    const std::unique_ptr<TSeries[]> Series;
  };

  // `name="value"` with the value escaped as the text format asks.
  static std::string Label(std::string_view name, std::string_view value);

  // The whole exposition: every registered family, then the process's own
  // metrics under their standard names (process_*), read from the system now.
  static std::string Render();

 private:
  friend class TFamily;
  static void Register(TFamily& family);
  static void Unregister(TFamily& family);
};
