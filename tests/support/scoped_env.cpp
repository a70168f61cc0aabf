#include "tests/support/scoped_env.h"

namespace molvera::testing_support {

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value)
    : name_(std::move(name)), saved_(ReadEnvVar(name_)) {
  WriteEnvVar(name_, value);
}

ScopedEnv::~ScopedEnv() { WriteEnvVar(name_, saved_); }

}  // namespace molvera::testing_support
