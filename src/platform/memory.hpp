// How the memory allocator treats large blocks, so that a large answer's memory goes back when it is freed.
#pragma once

#include <cstddef>

namespace brimvale::platform {

// Blocks of at least this many bytes are mapped on their own by map_large_blocks_apart.
inline constexpr std::size_t large_block_bytes = 1024 * 1024;

// Makes the allocator map every block of large_block_bytes or more on its own and unmap it when it
// is freed, for the rest of the run. Left alone, glibc raises that bound to the size of the
// largest mapped block freed so far (up to 32 MiB), and from then on the blocks of large replies
// (the text of a list of many megabytes, read again at every poll) come from the heaps of the
// threads that use them and stay there once freed: a program polling such a list grew by
// several copies of it. Call once at the start of main, before any other thread runs.
void map_large_blocks_apart();

}  // namespace brimvale::platform
