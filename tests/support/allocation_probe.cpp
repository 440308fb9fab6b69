/*
 * Replaces the global operator new and delete of the test program with malloc and free, noting the
 * largest request a thread makes while one of its probes is alive.
 */
#include "allocation_probe.hpp"

#include <cstdlib>
#include <new>

namespace {
thread_local int armed = 0;
thread_local std::size_t largest_seen = 0;

void* allocate(std::size_t n) {
  // Noted before malloc runs, so a request that ends in bad_alloc still counts.
  if (armed > 0 && n > largest_seen) largest_seen = n;
  // malloc(0) may return null, which would be taken for exhaustion below.
  if (n == 0) n = 1;
  void* p = std::malloc(n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
}  // namespace

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace kestrine_test {

AllocationProbe::AllocationProbe() {
  ++armed;
  largest_seen = 0;
}
AllocationProbe::~AllocationProbe() { --armed; }
std::size_t AllocationProbe::largest() const { return largest_seen; }
void AllocationProbe::reset() { largest_seen = 0; }

}  // namespace kestrine_test
