// SPDX-License-Identifier: Apache-2.0
// Test buffers whose last element ends exactly at a page boundary, with the
// next page inaccessible: a kernel that reads or writes one element past the
// end faults at once, with or without AddressSanitizer. The buffer's start
// is aligned to the element only, so vector kernels also see unaligned data.
#ifndef VORABASE_TESTS_PAGE_BUFFER_H
#define VORABASE_TESTS_PAGE_BUFFER_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <cstdlib>

namespace vbt {

template <typename T>
class PageEndBuffer {
 public:
  explicit PageEndBuffer(size_t count) : count_(count) {
    const size_t page = page_size();
    const size_t bytes = count * sizeof(T);
    data_pages_ = (bytes + page - 1) / page;
    total_ = (data_pages_ + 1) * page;
#if defined(_WIN32)
    base_ = static_cast<unsigned char*>(
        VirtualAlloc(nullptr, total_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    if (base_ == nullptr) std::abort();
    DWORD old;
    if (!VirtualProtect(base_ + data_pages_ * page, page, PAGE_NOACCESS, &old)) std::abort();
#else
    void* p = mmap(nullptr, total_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) std::abort();
    base_ = static_cast<unsigned char*>(p);
    if (mprotect(base_ + data_pages_ * page, page, PROT_NONE) != 0) std::abort();
#endif
    data_ = reinterpret_cast<T*>(base_ + data_pages_ * page - bytes);
  }
  ~PageEndBuffer() {
#if defined(_WIN32)
    VirtualFree(base_, 0, MEM_RELEASE);
#else
    munmap(base_, total_);
#endif
  }
  PageEndBuffer(const PageEndBuffer&) = delete;
  PageEndBuffer& operator=(const PageEndBuffer&) = delete;

  T* data() { return data_; }
  const T* data() const { return data_; }
  size_t size() const { return count_; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }

  template <typename Container>
  void assign(const Container& c) {
    if (c.size() != count_) std::abort();
    if (count_ != 0) memcpy(data_, c.data(), count_ * sizeof(T));
  }

 private:
  static size_t page_size() {
#if defined(_WIN32)
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    return si.dwPageSize;
#else
    return static_cast<size_t>(sysconf(_SC_PAGESIZE));
#endif
  }

  size_t count_;
  size_t data_pages_ = 0;
  size_t total_ = 0;
  unsigned char* base_ = nullptr;
  T* data_ = nullptr;
};

}  // namespace vbt

#endif  // VORABASE_TESTS_PAGE_BUFFER_H
