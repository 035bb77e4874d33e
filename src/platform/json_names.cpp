// The member names of the open objects: shared storage, hashes compared before bytes.
#include "platform/json_names.hpp"

#include <algorithm>
#include <cstring>
#include <random>

namespace brimvale::json_detail {
namespace {

// A bijection on 64 bits that spreads every input bit over every output bit.
std::uint64_t mix(std::uint64_t h) {
  h ^= h >> 32;
  h *= 0xd6e8feb86659fd93ULL;
  h ^= h >> 32;
  h *= 0xd6e8feb86659fd93ULL;
  h ^= h >> 32;
  return h;
}

std::uint64_t load64(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

std::uint64_t load32(const char* p) {
  std::uint32_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// Drawn once per process: without it a text could be written whose names all land on one place
// of an index, and each name would cost a search of all before it.
std::uint64_t hash_key() {
  static const std::uint64_t key = [] {
    std::random_device source;
    return (static_cast<std::uint64_t>(source()) << 32) ^ source();
  }();
  return key;
}

// 64 bits of `name` under `key`. The bytes go in 64-bit words; a short name in one word that holds
// all of its bytes, so two names of the same length up to 8 bytes never share a hash.
std::uint64_t hash_with(std::uint64_t key, std::string_view name) {
  const char* p = name.data();
  const std::size_t n = name.size();
  std::uint64_t h = key ^ (n * 0x9e3779b97f4a7c15ULL);
  if (n >= 8) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) h = mix(h ^ load64(p + i));
    if (i < n) h = mix(h ^ load64(p + n - 8));
    return h;
  }
  std::uint64_t w = 0;
  if (n >= 4) {
    w = load32(p) | (load32(p + n - 4) << 32);
  } else if (n > 0) {
    w = static_cast<unsigned char>(p[0]) | (static_cast<std::uint64_t>(static_cast<unsigned char>(p[n / 2])) << 8) |
        (static_cast<std::uint64_t>(static_cast<unsigned char>(p[n - 1])) << 16);
  }
  return mix(h ^ w);
}

}  // namespace

std::uint64_t hash_member_name(std::string_view name) { return hash_with(hash_key(), name); }

OpenNames::OpenNames(Hash hash) : hash_(hash), key_(hash_key()) {}

OpenNames::~OpenNames() = default;

void OpenNames::open() { frames_.push_back(Frame{entries_, copies_, false}); }

void OpenNames::close() {
  const Frame& frame = frames_.back();
  entries_ = frame.first_entry;
  copies_ = frame.copies;
  if (frame.indexed) --indexed_open_;
  frames_.pop_back();
}

bool OpenNames::add_indexed(std::string_view name, bool copy_name) {
  const std::uint64_t hash = hash_ != nullptr ? hash_(name) : hash_with(key_, name);
  const Frame& frame = frames_.back();
  const std::size_t count = entries_ - frame.first_entry;
  std::vector<std::uint32_t>& table = indexes_[indexed_open_ - 1];
  const std::size_t mask = table.size() - 1;
  std::size_t slot = hash & mask;
  for (; table[slot] != 0; slot = (slot + 1) & mask) {
    if (same(frame.first_entry + table[slot] - 1, hash, name)) return false;
  }
  push(hash, copy_name ? copy(name) : name.data(), name.size());
  table[slot] = static_cast<std::uint32_t>(count + 1);
  if (2 * (count + 1) > table.size()) index(count + 1);
  return true;
}

void OpenNames::new_entry_block() {
  entry_blocks_.push_back(std::make_unique_for_overwrite<Entry[]>(entries_per_block));
}

const char* OpenNames::copy(std::string_view name) {
  // An empty name has no bytes to keep. Before any block is made there is no room to point into
  // (and memcpy must not be handed a null pointer, even for no bytes): any lasting address does.
  if (name.empty()) return "";
  if (copy_blocks_.empty() || copy_blocks_[copies_.block].size - copies_.used < name.size()) {
    // The next block, made or remade when it has no room for the name: a long name has a block
    // of its own size.
    if (!copy_blocks_.empty()) copies_ = Mark{copies_.block + 1, 0};
    if (copies_.block == copy_blocks_.size()) copy_blocks_.push_back(CopyBlock{nullptr, 0});
    CopyBlock& block = copy_blocks_[copies_.block];
    if (block.size < name.size()) {
      block.size = std::max(copy_block_bytes, name.size());
      block.bytes = std::make_unique_for_overwrite<char[]>(block.size);
    }
  }
  char* at = copy_blocks_[copies_.block].bytes.get() + copies_.used;
  std::memcpy(at, name.data(), name.size());
  copies_.used += name.size();
  return at;
}

void OpenNames::index(std::size_t names) {
  Frame& frame = frames_.back();
  if (!frame.indexed) {
    if (indexes_.size() == indexed_open_) indexes_.emplace_back();
    frame.indexed = true;
    ++indexed_open_;
    if (hash_ == nullptr) {
      for (std::size_t i = 0; i < names; ++i) {
        Entry& e = entry(frame.first_entry + i);
        e.hash = hash_with(key_, std::string_view(e.data, e.length));
      }
    }
  }
  std::vector<std::uint32_t>& table = indexes_[indexed_open_ - 1];
  std::size_t size = 64;
  while (size < 2 * names) size *= 2;
  // A table left by an earlier object keeps its capacity; only `size` slots are cleared. A table
  // that grows is let go before its successor is made.
  if (size > table.capacity()) table = {};
  table.assign(size, 0);
  const std::size_t mask = size - 1;
  for (std::size_t i = 0; i < names; ++i) {
    std::size_t slot = entry(frame.first_entry + i).hash & mask;
    while (table[slot] != 0) slot = (slot + 1) & mask;
    table[slot] = static_cast<std::uint32_t>(i + 1);
  }
}

std::size_t OpenNames::held_bytes() const {
  std::size_t held = entry_blocks_.capacity() * sizeof(entry_blocks_[0]) +
                     entry_blocks_.size() * entries_per_block * sizeof(Entry) +
                     copy_blocks_.capacity() * sizeof(CopyBlock) + frames_.capacity() * sizeof(Frame) +
                     indexes_.capacity() * sizeof(indexes_[0]);
  for (const CopyBlock& block : copy_blocks_) held += block.size;
  for (const auto& table : indexes_) held += table.capacity() * sizeof(table[0]);
  return held;
}

}  // namespace brimvale::json_detail
