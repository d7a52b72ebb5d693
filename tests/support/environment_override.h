// One environment variable set for as long as the object lives; afterwards the variable is back to
// what it was, its old value or not set at all.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace qm::test {

class EnvironmentOverride {
public:
    EnvironmentOverride(std::string name, const std::string& value) : _name(std::move(name)) {
        if (const char* previous = std::getenv(_name.c_str())) {
            _previous = previous;
        }
        ::setenv(_name.c_str(), value.c_str(), 1);
    }
    ~EnvironmentOverride() {
        if (_previous) {
            ::setenv(_name.c_str(), _previous->c_str(), 1);
        } else {
            ::unsetenv(_name.c_str());
        }
    }
    EnvironmentOverride(const EnvironmentOverride&) = delete;
    EnvironmentOverride& operator=(const EnvironmentOverride&) = delete;

private:
    std::string _name;
    std::optional<std::string> _previous;
};

}  // namespace qm::test
