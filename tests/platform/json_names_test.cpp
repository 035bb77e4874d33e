// The names of the open objects, as the check of a large JSON text keeps them: a name counts as
// given twice only in its own object, never for another name whose hash is the same, and the
// storage of closed objects is reused, not kept.
#include "platform/json_names.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace brimvale::json_detail {
namespace {

using namespace std::string_view_literals;

// Hashes that make names collide: every name, or every name with the same first byte.
std::uint64_t same_hash(std::string_view) { return 42; }
std::uint64_t first_byte_hash(std::string_view name) { return name.empty() ? 0 : static_cast<unsigned char>(name[0]); }

// A script of steps separated by spaces: "{" opens an object, "}" closes it, "+name" adds a name
// that must be new to its object, "=name" one that it must already hold.
struct Case {
  std::string name;
  std::string script;
};

// "+p0 +p1 ... " for `count` names `prefix`0, `prefix`1, ... with `sign` before each.
std::string names(char sign, std::string_view prefix, int count, int from = 0) {
  std::string out;
  for (int i = from; i < from + count; ++i) out += std::string(1, sign) + std::string(prefix) + std::to_string(i) + " ";
  return out;
}

std::vector<Case> cases() {
  const int many = static_cast<int>(OpenNames::linear_limit) * 4;
  return {
      {"one name twice", "{ +a =a }"},
      {"different names, also of one length", "{ +a +b +ab +ba +abc +acb =ba =a }"},
      {"case matters", "{ +a +A +Name +name =A }"},
      {"a name inside another", "{ +abcdefgh +abcdefghi +abcdefg +bcdefghi =abcdefghi =abcdefg }"},
      {"names that differ only inside a long middle",
       "{ +abcdefghXjklmnopqr +abcdefghYjklmnopqr +abcdefghXjklmnopqs =abcdefghYjklmnopqr }"},
      {"a NUL byte is part of the name", std::string("{ +a +a\0 +\0a +\0 =a\0 }"sv)},
      {"the empty name", "{ + +x = }"},
      {"a name is its object's alone", "{ +a { +a +b =a } { +b } =a +b }"},
      {"an inner object's names go when it closes", "{ +a { +b +c } +b +c =b }"},
      {"siblings start empty", "{ { +a +b } { +a +b =a } }"},
      {"many names get an index that finds each",
       "{ " + names('+', "n", many) + names('=', "n", many) + "+m0 =m0 }"},
      {"an index is reused by the next object without its names",
       "{ " + names('+', "n", many) + "} { " + names('+', "n", many) + names('=', "n", 3) + "} { +n0 =n0 +n1 }"},
      {"nested objects with indexes, each its own",
       "{ " + names('+', "o", many) + "{ " + names('+', "o", many) + names('=', "o", 2) + "{ " + names('+', "o", many) +
           "} " + names('=', "o", 2) + "} " + names('=', "o", many) + names('+', "i", many) + "}"},
      {"an index widened many times", "{ " + names('+', "w", 5000) + "=w0 =w4999 +w5000 =w2500 }"},
      {"an index below a small object, and a small one below an index",
       "{ +a { " + names('+', "a", many) + "{ +a =a } =a0 } =a { +a0 } }"},
  };
}

// Runs `script`; the names handed over are copies that are overwritten straight afterwards
// (add) or views into text that stays (add_lasting).
void run(const std::string& script, OpenNames::Hash hash, bool lasting) {
  OpenNames set(hash);
  std::vector<std::string> steps;
  for (std::size_t at = 0; at < script.size();) {
    const std::size_t space = script.find(' ', at);
    const std::size_t stop = space == std::string::npos ? script.size() : space;
    if (stop > at) steps.push_back(script.substr(at, stop - at));
    at = stop + 1;
  }
  std::string scratch;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const std::string& step = steps[i];
    SCOPED_TRACE(testing::Message() << "step " << i << " " << testing::PrintToString(step));
    if (step == "{") {
      set.open();
    } else if (step == "}") {
      set.close();
    } else {
      const std::string_view name = std::string_view(step).substr(1);
      bool added = false;
      if (lasting) {
        added = set.add_lasting(name);
      } else {
        scratch.assign(name);
        added = set.add(scratch);
        scratch.assign(scratch.size(), '?');
      }
      EXPECT_EQ(added, step[0] == '+');
    }
  }
  EXPECT_EQ(set.depth(), 0u);
}

TEST(OpenNames, SameNameAlwaysAndOnlyInItsOwnObject) {
  struct Hashing {
    const char* name;
    OpenNames::Hash hash;
  };
  const Hashing hashings[] = {{"keyed hash", nullptr}, {"every name collides", same_hash},
                              {"names collide by first byte", first_byte_hash}};
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    for (const Hashing& h : hashings) {
      SCOPED_TRACE(h.name);
      run(c.script, h.hash, false);
      run(c.script, h.hash, true);
    }
  }
}

TEST(OpenNames, StorageOfClosedObjectsIsReused) {
  // Many objects one after another, small and large, nested in one that stays open: what the set
  // holds after the first few does not grow with their number.
  OpenNames set;
  set.open();
  std::size_t held_after_warm_up = 0;
  for (int object = 0; object < 2000; ++object) {
    set.open();
    const int count = object % 2 == 0 ? 5 : 3 * static_cast<int>(OpenNames::linear_limit);
    for (int i = 0; i < count; ++i) ASSERT_TRUE(set.add("member" + std::to_string(i)));
    set.close();
    if (object == 10) held_after_warm_up = set.held_bytes();
  }
  EXPECT_EQ(set.held_bytes(), held_after_warm_up);
  set.close();
}

TEST(OpenNames, DefaultHashKeepsShortNamesApartAndIsStable) {
  // Names up to eight bytes of one length never share a hash; every name hashes the same each time.
  const std::vector<std::string> names = {"", "a", "b", "ab", "ba", "abc", "acb", "abcd", "abce", "abcdefgh",
                                          "abcdefgi", std::string("a\0"sv), std::string("\0a"sv)};
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(hash_member_name(names[i]), hash_member_name(std::string(names[i])));
    for (std::size_t j = i + 1; j < names.size(); ++j) {
      if (names[i].size() == names[j].size()) {
        EXPECT_NE(hash_member_name(names[i]), hash_member_name(names[j])) << i << " " << j;
      }
    }
  }
}

}  // namespace
}  // namespace brimvale::json_detail
