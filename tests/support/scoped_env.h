// scoped_env.h - setting environment variables in tests, on POSIX and Windows.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace zv::test {

// Sets `name` to `value`, or removes it when `value` is null.
inline void set_env(const char* name, const char* value) {
#if defined(_WIN32)
    _putenv_s(name, value != nullptr ? value : "");  // "" removes it
#else
    if (value != nullptr)
        ::setenv(name, value, 1);
    else
        ::unsetenv(name);
#endif
}

// Sets (or with nullopt unsets) an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        set_env(name, value ? value->c_str() : nullptr);
    }
    ~ScopedEnv() { set_env(name_, old_ ? old_->c_str() : nullptr); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

}  // namespace zv::test
