#include "allocation_probe.hpp"

#include <cstdlib>
#include <new>

namespace {
thread_local int armed = 0;
thread_local std::size_t largest_seen = 0;

void* allocate_or_null(std::size_t n) noexcept {
  if (armed > 0 && n > largest_seen) largest_seen = n;
  return std::malloc(n == 0 ? 1 : n);
}
void* allocate(std::size_t n) {
  void* p = allocate_or_null(n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
}  // namespace

// Every form that pairs with the plain deletes below is replaced, the nothrow ones too (the
// standard library's temporary buffers use them), so that memory from one family never reaches
// the other's delete.

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate_or_null(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate_or_null(n); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace kestrine_test {

AllocationProbe::AllocationProbe() {
  ++armed;
  largest_seen = 0;
}
AllocationProbe::~AllocationProbe() { --armed; }
std::size_t AllocationProbe::largest() const { return largest_seen; }
void AllocationProbe::reset() { largest_seen = 0; }

}  // namespace kestrine_test
