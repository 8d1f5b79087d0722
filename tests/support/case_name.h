#pragma once

#include <string>

#include <gtest/gtest.h>

namespace testing_support {

// Names parameterised cases after their `name` member.
struct CaseName {
    template <typename T>
    std::string operator()(const testing::TestParamInfo<T>& p) const {
        return std::string(p.param.name);
    }
};

}  // namespace testing_support
