#include "failing_new.h"

#include <cstdlib>
#include <new>

namespace {

std::size_t fail_size = 0;
int passes_left = 0;
int failed = 0;

void* allocate(std::size_t size, std::size_t alignment = 0) {
  if (fail_size != 0 && size == fail_size) {
    if (passes_left > 0) {
      --passes_left;
    } else {
      ++failed;
      throw std::bad_alloc();
    }
  }
  if (size == 0) size = 1;
  if (alignment != 0) {
    // aligned_alloc wants a multiple of the alignment.
    if (void* p = std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment)) {
      return p;
    }
  } else if (void* p = std::malloc(size)) {
    return p;
  }
  throw std::bad_alloc();
}

void* allocate_nothrow(std::size_t size) noexcept {
  try {
    return allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

void FailingNew::fail_requests_of(std::size_t size, int pass_first) {
  fail_size = size;
  passes_left = pass_first;
}
void FailingNew::stop_failing() { fail_size = 0; }
int FailingNew::failures() { return failed; }

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return allocate_nothrow(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return allocate_nothrow(size);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  return allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return allocate(size, static_cast<std::size_t>(alignment));
}
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
