// The member names of the objects still open while a JSON text is checked for names given twice.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace brimvale::json_detail {

// The names of every open object, innermost last, in storage shared by all of them: a stack of
// names with their hashes, room for the names that are copied, and hash indexes reused from one
// object to the next, so a document of many small objects costs no allocation per name. Two names
// are taken for the same only when their hashes are equal and their bytes are too. A small object
// is searched from end to end, comparing a cheap hash of each name's length and first and last
// eight bytes; from `linear_limit` names on, an object gets an open-addressing index on a 64-bit
// hash keyed per process, so a text cannot be written to make its names collide there.
// Memory: the names of the objects still open, nothing of those already closed, about 40 bytes a
// name (plus the name when copied). Names and copies are kept in blocks of a fixed size, so growing
// never copies them nor holds their room twice; storage is kept for reuse until the set goes, so
// it never exceeds what the most names open at once took. Not thread-safe; one per reading.
class OpenNames {
 public:
  using Hash = std::uint64_t (*)(std::string_view name);

  // Names an object searches from end to end before it gets an index.
  static constexpr std::size_t linear_limit = 16;

  // `hash`, for tests that need names to collide, replaces both hashes.
  explicit OpenNames(Hash hash = nullptr);
  ~OpenNames();
  OpenNames(const OpenNames&) = delete;
  OpenNames& operator=(const OpenNames&) = delete;

  // An object opens: it holds no names yet.
  void open();
  // Adds `name` to the innermost open object: false, and nothing added, when that object already
  // holds the same name. There must be an open object. `name` is copied.
  bool add(std::string_view name) { return add(name, true); }
  // As add, without a copy: the bytes of `name` must stay where they are until its object closes.
  bool add_lasting(std::string_view name) { return add(name, false); }
  // The innermost object closes: its names are let go. There must be an open object.
  void close();

  // Objects open now.
  std::size_t depth() const { return frames_.size(); }
  // Bytes of storage held (capacity, not use): the memory the set costs at this moment.
  std::size_t held_bytes() const;

 private:
  struct Entry {
    std::uint64_t hash;
    const char* data;
    std::size_t length;
  };
  // Where the copies of an object's names begin: a block and the bytes used in it.
  struct Mark {
    std::size_t block;
    std::size_t used;
  };
  struct Frame {
    std::size_t first_entry;
    Mark copies;
    bool indexed;  // whether the object has an index: the one at indexes_[indexed_open_ - 1] when innermost
  };
  struct CopyBlock {
    std::unique_ptr<char[]> bytes;
    std::size_t size;
  };

  static constexpr std::size_t entries_per_block = 1024;
  static constexpr std::size_t copy_block_bytes = 16 * 1024;

  bool add(std::string_view name, bool copy) {
    const Frame& frame = frames_.back();
    if (frame.indexed) return add_indexed(name, copy);
    const std::uint64_t hash = hash_ != nullptr ? hash_(name) : cheap_hash(name);
    // The object's entries, a run of them in each block they span.
    for (std::size_t i = frame.first_entry; i < entries_;) {
      const std::size_t run = std::min(entries_ - i, entries_per_block - i % entries_per_block);
      for (const Entry *e = &entry(i), *stop = e + run; e != stop; ++e) {
        if (e->hash == hash && std::string_view(e->data, e->length) == name) return false;
      }
      i += run;
    }
    push(hash, copy ? this->copy(name) : name.data(), name.size());
    if (entries_ - frame.first_entry >= linear_limit) index(entries_ - frame.first_entry);
    return true;
  }
  bool add_indexed(std::string_view name, bool copy);
  static std::uint64_t cheap_hash(std::string_view name) {
    const char* p = name.data();
    const std::size_t n = name.size();
    std::uint64_t first = 0, last = 0;
    if (n >= 8) {
      std::memcpy(&first, p, 8);
      std::memcpy(&last, p + n - 8, 8);
    } else if (n >= 4) {
      std::uint32_t a, b;
      std::memcpy(&a, p, 4);
      std::memcpy(&b, p + n - 4, 4);
      first = a;
      last = b;
    } else if (n > 0) {
      first = static_cast<unsigned char>(p[0]) | (static_cast<unsigned>(static_cast<unsigned char>(p[n / 2])) << 8) |
              (static_cast<unsigned>(static_cast<unsigned char>(p[n - 1])) << 16);
    }
    return (first ^ std::rotl(last, 29)) + n;
  }
  Entry& entry(std::size_t i) { return entry_blocks_[i / entries_per_block][i % entries_per_block]; }
  const Entry& entry(std::size_t i) const { return entry_blocks_[i / entries_per_block][i % entries_per_block]; }
  bool same(std::size_t i, std::uint64_t hash, std::string_view name) const {
    const Entry& e = entry(i);
    return e.hash == hash && std::string_view(e.data, e.length) == name;
  }
  void push(std::uint64_t hash, const char* data, std::size_t length) {
    if (entries_ == entry_blocks_.size() * entries_per_block) new_entry_block();
    entry(entries_++) = Entry{hash, data, length};
  }
  void new_entry_block();
  const char* copy(std::string_view name);
  // Builds or widens the innermost object's index so that `names` fit at no more than half load;
  // the names of an object that had none are hashed again with the keyed hash.
  void index(std::size_t names);

  Hash hash_;
  std::uint64_t key_;
  std::vector<std::unique_ptr<Entry[]>> entry_blocks_;
  std::size_t entries_ = 0;
  std::vector<CopyBlock> copy_blocks_;
  Mark copies_{0, 0};  // the end of the copies: the block being filled and the bytes used in it
  std::vector<Frame> frames_;
  // Indexes of the open objects that have one, innermost last, each reused by the next object
  // that needs an index at that place; a slot holds the position of a name among its object's
  // plus one, 0 when empty (32 bits: an object of 2^32 names would take a text of over 16 GiB).
  std::vector<std::vector<std::uint32_t>> indexes_;
  std::size_t indexed_open_ = 0;
};

// The hash an object's index is built on (small objects compare a cheaper one): 64 bits of `name`,
// keyed by a secret drawn once per process.
std::uint64_t hash_member_name(std::string_view name);

}  // namespace brimvale::json_detail
