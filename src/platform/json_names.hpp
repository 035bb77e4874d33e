// The member names of the objects still open while a JSON text is checked for names given twice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace brimvale::json_detail {

// The names of every open object, innermost last, in storage shared by all of them: a stack of
// names with their hashes, room for the names that are copied, and hash indexes reused from one
// object to the next, so a document of many small objects costs no allocation per name. Two names
// are taken for the same only when their 64-bit hashes are equal and their bytes are too. A small
// object is searched from end to end; from `linear_limit` names on, an object gets an
// open-addressing index.
// Memory: the names of the objects still open, nothing of those already closed, about 40 bytes a
// name (plus the name when copied). Names and copies are kept in blocks of a fixed size, so growing
// never copies them nor holds their room twice; storage is kept for reuse until the set goes, so
// it never exceeds what the most names open at once took. Not thread-safe; one per reading.
class OpenNames {
 public:
  using Hash = std::uint64_t (*)(std::string_view name);

  // Names an object searches from end to end before it gets an index.
  static constexpr std::size_t linear_limit = 16;

  // `hash` is for tests that need names to collide; the default is keyed per process, so a text
  // cannot be written to make its names collide.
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

  bool add(std::string_view name, bool copy);
  Entry& entry(std::size_t i) { return entry_blocks_[i / entries_per_block][i % entries_per_block]; }
  const Entry& entry(std::size_t i) const { return entry_blocks_[i / entries_per_block][i % entries_per_block]; }
  bool same(std::size_t i, std::uint64_t hash, std::string_view name) const {
    const Entry& e = entry(i);
    return e.hash == hash && std::string_view(e.data, e.length) == name;
  }
  void push(std::uint64_t hash, const char* data, std::size_t length);
  const char* copy(std::string_view name);
  // Builds or widens the innermost object's index so that `names` fit at no more than half load.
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

// The default hash of OpenNames: 64 bits of `name`, keyed by a secret drawn once per process.
std::uint64_t hash_member_name(std::string_view name);

}  // namespace brimvale::json_detail
