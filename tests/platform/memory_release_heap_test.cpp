// Memory a worker thread freed goes back with the release once the program shares one heap. The
// allocator's choice of heaps is made per process when threads first allocate, so this is a test
// program of its own that makes the choice before any thread runs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "platform/memory_release.hpp"

namespace brimvale::platform {
namespace {

constexpr std::size_t MiB = std::size_t{1} << 20;

// The process's resident memory in bytes.
std::size_t resident() {
  std::ifstream statm("/proc/self/statm");
  std::size_t size = 0, pages = 0;
  statm >> size >> pages;
  return pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Writes a block of `bytes` and frees it again, as a reply's text is made and let go.
void use_and_free(std::size_t bytes) {
  auto* block = static_cast<char*>(std::malloc(bytes));
  ASSERT_NE(block, nullptr);
  std::memset(block, 1, bytes);
  asm volatile("" : : "r"(block) : "memory");  // the block is written, not dropped as unused
  std::free(block);
}

TEST(OneHeap, WhatAWorkerFreedAtTheEndOfItsHeapGoesBackWithTheRelease) {
  share_one_heap();
  // An earlier, larger block freed: from then on the allocator takes blocks up to its size from
  // its heaps instead of mapping them apart, as after the program's first large reply.
  use_and_free(24 * MiB);
  auto& release = reply_memory_release();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const std::size_t before = resident();
    // Nothing follows the block in the heap it came from: freed, it joins the heap's free end.
    std::thread([] { use_and_free(16 * MiB); }).join();
    release_reply_memory(16 * MiB);
    ASSERT_TRUE(release.wait_released(release.noted(), std::chrono::seconds(60)));
    EXPECT_LT(resident(), before + 4 * MiB);
  }
}

}  // namespace
}  // namespace brimvale::platform
