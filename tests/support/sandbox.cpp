// Test fixture: a fresh temporary folder per test.
#include "support/sandbox.hpp"

#include <cstdlib>
#include <string>

namespace brimvale::test {

void Sandbox::SetUp() {
  std::string pattern = (std::filesystem::temp_directory_path() / "brimvale-test-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place and creates the folder.
  char* made = ::mkdtemp(pattern.data());
  ASSERT_NE(made, nullptr);
  dir_ = made;
}

void Sandbox::TearDown() {
  std::error_code ec;
  // Restores the owner's rights first, so a test that took them away does not block removal;
  // errors are ignored.
  std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, ec);
  std::filesystem::remove_all(dir_, ec);
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  // Remembers the old value; a null `value` unsets the variable.
  if (const char* old = std::getenv(name)) old_ = old;
  if (value) {
    ::setenv(name, value, 1);
  } else {
    ::unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  // Puts back the old value, or unsets the variable if it had none.
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

}  // namespace brimvale::test
