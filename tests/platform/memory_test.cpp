// The allocator's large blocks: one freed goes back to the system, also after a larger one was freed
// before it (as a poll's reply after a longer one).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "platform/memory.hpp"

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

// Writes a block of `bytes` and frees it again, on a thread of its own, as a worker does with a reply.
void use_and_free(std::size_t bytes) {
  std::thread([bytes] {
    auto* block = static_cast<char*>(std::malloc(bytes));
    ASSERT_NE(block, nullptr);
    std::memset(block, 1, bytes);
    // The compiler may not drop the block as unused: the test is about its pages.
    asm volatile("" : : "r"(block) : "memory");
    std::free(block);
  }).join();
}

TEST(LargeBlocks, AFreedBlockGoesBackToTheSystemAlsoAfterALargerOne) {
  map_large_blocks_apart();
  // Left alone, the allocator keeps blocks up to the largest one freed so far in its heaps from then on.
  use_and_free(24 * MiB);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const std::size_t before = resident();
    use_and_free(16 * MiB);
    EXPECT_LT(resident(), before + 4 * MiB);
  }
}

}  // namespace
}  // namespace brimvale::platform
