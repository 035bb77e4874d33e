// The memory a large JSON text refused near its end costs: the check that runs before the document
// is built keeps the names of the open objects and nothing of the document, whatever the fault.
// Every allocation of this program is counted, so it is a test program of its own.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "platform/strict_json.hpp"

namespace {

// Bytes allocated through operator new and not yet freed, and the most there were since reset.
std::atomic<std::size_t> live{0};
std::atomic<std::size_t> peak{0};

void* counted(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  const std::size_t now = live += malloc_usable_size(p);
  std::size_t seen = peak.load();
  while (now > seen && !peak.compare_exchange_weak(seen, now)) {
  }
  return p;
}

void uncounted(void* p) noexcept {
  if (p == nullptr) return;
  live -= malloc_usable_size(p);
  std::free(p);
}

}  // namespace

void* operator new(std::size_t size) { return counted(size); }
void* operator new[](std::size_t size) { return counted(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return counted(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, std::size_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::size_t) noexcept { uncounted(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { uncounted(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { uncounted(p); }

namespace brimvale {
namespace {

// The most bytes `read` held at once beyond what was held before it.
template <class Read>
std::size_t peak_of(Read read) {
  const std::size_t before = live.load();
  peak = before;
  read();
  return peak.load() - before;
}

bool refuse_every(std::size_t, std::string_view) { return true; }

TEST(StrictJsonMemory, ALargeTextRefusedNearItsEndCostsNoDocument) {
  // 4 MiB of small objects, as a player or plugin list arrives; its document takes many times that.
  std::string body;
  for (int i = 0; body.size() < 4 * 1024 * 1024; ++i) {
    body += R"({"id":)" + std::to_string(i) + R"(,"name":"Player )" + std::to_string(i) +
            R"(","steamId":"76561198000000000","ping":42,"health":87.5,"admin":false},)";
  }
  // One object of 200,000 names: the check holds every one of them until the object closes.
  std::string many = "{";
  for (int i = 0; i < 200000; ++i) many += "\"name" + std::to_string(i) + "\":[1,2],";

  const std::string accepted = "[" + body + "0]", many_accepted = many + "\"end\":0}";
  const std::size_t document = peak_of([&] { ASSERT_TRUE(parse_strict_json(accepted)); });
  const std::size_t many_document = peak_of([&] { ASSERT_TRUE(parse_strict_json(many_accepted)); });
  // The bound: the names of the open objects, at most 48 bytes each, and 256 KiB besides. The text
  // itself is made outside the count.
  const auto bound = [](std::size_t open_names) { return 256 * 1024 + 48 * open_names; };
  ASSERT_GT(document, 10 * bound(10));  // so the bound leaves no room for a document
  ASSERT_GT(many_document, 2 * bound(200000));
  struct Case {
    const char* name;
    std::string text;
    std::size_t most;  // bytes the reading may hold at once
  };
  const Case cases[] = {
      {"a name given twice in the last object", "[" + body + R"({"a":1,"a":2}])", bound(10)},
      {"an escaped name given twice", "[" + body + R"({"a":1,"\u0061":2}])", bound(10)},
      {"a syntax fault at the end", "[" + body + "0 x]", bound(10)},
      {"cut off at the end", "[" + body, bound(10)},
      {"too deep at the end", "[" + body + std::string(300, '[') + std::string(300, ']') + "]", bound(10)},
      {"a control character in the last string", "[" + body + "\"a\x01\"]", bound(10)},
      {"a number beyond range at the end", "[" + body + "1e999]", bound(10)},
      {"very many names, the first again at the end", many + "\"name0\":0}", bound(200000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    const std::size_t held = peak_of([&] {
      auto read = parse_strict_json(c.text, refuse_every);
      ASSERT_FALSE(read);
      error = read.error();
    });
    EXPECT_LT(held, c.most) << error << "; the accepted document took " << document << " bytes, "
                            << many_document << " with very many names";
  }
}

}  // namespace
}  // namespace brimvale
