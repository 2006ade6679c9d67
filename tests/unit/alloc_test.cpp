// SPDX-License-Identifier: MIT
// The tick must not allocate. The whole test binary gets these replacements of the global
// allocation functions; they only count while a test has armed them, and only on the armed
// thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "core/metering.h"
#include "core/scale.h"
#include "display/composer.h"
#include "tests/unit/display_fixtures.h"

namespace {

thread_local bool t_countAllocations = false;
std::atomic<long> g_allocations{0};

void* Allocate(std::size_t size) noexcept {
  if (t_countAllocations) g_allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size != 0 ? size : 1);
}

// Kept out of line, so that the compiler does not see free() meet a pointer from operator new.
[[gnu::noinline]] void Release(void* p) noexcept { std::free(p); }

// Counts allocations made on this thread while it lives.
class AllocationCounter {
 public:
  AllocationCounter() {
    g_allocations = 0;
    t_countAllocations = true;
  }
  ~AllocationCounter() { t_countAllocations = false; }
  long Count() const { return g_allocations.load(); }
};

}  // namespace

void* operator new(std::size_t size) {
  void* p = Allocate(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](std::size_t size) {
  void* p = Allocate(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }

namespace {

void* volatile g_sink = nullptr;

TEST(AllocationCounter, SeesAnAllocation) {
  long seen = 0;
  {
    AllocationCounter counter;
    g_sink = ::operator new(24);
    ::operator delete(g_sink);
    std::vector<int> v(100);
    g_sink = v.data();
    seen = counter.Count();
  }
  EXPECT_EQ(seen, 2);
}

std::atomic<int> g_presents{0};

void CountPresent() { g_presents.fetch_add(1); }

TEST(MeterTick, AllocatesNothing) {
  static const fixtures::SyntheticArtwork artwork(2000);  // frames as large as the real ones
  fixtures::SwingingMeter meter(artwork, CountPresent);
  g_presents = 0;

  long allocations = 0;
  {
    AllocationCounter counter;
    for (int i = 0; i < 1000; ++i) MeterTick();
    allocations = counter.Count();
  }
  EXPECT_EQ(allocations, 0);
  EXPECT_EQ(g_presents, 1000);  // the needle moved on every tick: the whole path ran
  EXPECT_EQ(meter.swing.ring.unlocks, 1000);
}

}  // namespace
