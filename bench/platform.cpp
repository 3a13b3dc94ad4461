// Critical sections against the standard mutexes, and the intrusive AVL tree
// against std::set.
#include <benchmark/benchmark.h>

#include "bench_main.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <numeric>
#include <random>
#include <set>
#include <vector>

#include "core/tree/btree.h"
#include "platform/kernel/critical_section.h"

namespace {

// glibc drops the atomic operations of its mutexes while a process has only
// one thread, which no user of the library sees; a parked second thread keeps
// the single-threaded runs honest.
class SecondThread {
 public:
  SecondThread()
      : thread_([this] {
          std::unique_lock<std::mutex> lock(mutex_);
          cv_.wait(lock, [this] { return done_; });
        }) {}
  ~SecondThread() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    cv_.notify_one();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

template <class Lock>
void EnterLeave(benchmark::State& state) {
  static Lock lock;  // shared by the threads of a contended run
  const std::optional<SecondThread> second =
      state.threads() == 1 ? std::make_optional<SecondThread>() : std::nullopt;
  int64_t counter = 0;
  for (auto _ : state) {
    lock.lock();
    benchmark::DoNotOptimize(++counter);
    lock.unlock();
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_WCriticalSection(benchmark::State& state) { EnterLeave<WCriticalSection>(state); }
void BM_StdMutex(benchmark::State& state) { EnterLeave<std::mutex>(state); }
void BM_StdRecursiveMutex(benchmark::State& state) { EnterLeave<std::recursive_mutex>(state); }

BENCHMARK(BM_WCriticalSection);
BENCHMARK(BM_StdMutex);
BENCHMARK(BM_StdRecursiveMutex);
BENCHMARK(BM_WCriticalSection)->Threads(8)->UseRealTime();
BENCHMARK(BM_StdMutex)->Threads(8)->UseRealTime();

constexpr int kTreeSize = 1000000;

std::vector<int> ShuffledKeys() {
  std::vector<int> keys(kTreeSize);
  std::iota(keys.begin(), keys.end(), 0);
  std::shuffle(keys.begin(), keys.end(), std::mt19937(12345));
  return keys;
}

struct Item {
  WBTreeNode node;
  int key;
};

class KeyTree final : public WBTreeNA {
 public:
  int Compare(const Node* a, const Node* b) const override {
    const int ka = reinterpret_cast<const Item*>(a)->key;
    const int kb = reinterpret_cast<const Item*>(b)->key;
    return (ka > kb) - (ka < kb);
  }
};

// Inserts 1e6 nodes in random order, then removes them in another order.
void BM_WBTreeInsertRemove(benchmark::State& state) {
  const std::vector<int> keys = ShuffledKeys();
  std::vector<Item> items(kTreeSize);
  for (int i = 0; i < kTreeSize; ++i) items[i].key = keys[i];
  for (auto _ : state) {
    KeyTree tree;
    for (Item& item : items) tree.Insert(&item.node);
    for (int i = kTreeSize - 1; i >= 0; --i) {
      benchmark::DoNotOptimize(tree.Remove(&items[static_cast<size_t>(keys[i])].node));
    }
  }
  state.SetItemsProcessed(state.iterations() * kTreeSize);
}

void BM_StdSetInsertErase(benchmark::State& state) {
  const std::vector<int> keys = ShuffledKeys();
  for (auto _ : state) {
    std::set<int> set;
    for (int key : keys) set.insert(key);
    for (int i = kTreeSize - 1; i >= 0; --i) benchmark::DoNotOptimize(set.erase(keys[keys[i]]));
  }
  state.SetItemsProcessed(state.iterations() * kTreeSize);
}

BENCHMARK(BM_WBTreeInsertRemove)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdSetInsertErase)->Unit(benchmark::kMillisecond);

}  // namespace

QMKRIP_BENCH_MAIN()
