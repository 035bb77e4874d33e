// How the memory allocator treats large blocks.
#include "platform/memory.hpp"

#include <malloc.h>

namespace brimvale::platform {

void map_large_blocks_apart() {
  // Setting the bound also ends glibc's raising of it (and of the trim threshold that follows it).
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(large_block_bytes));
}

}  // namespace brimvale::platform
