// Parameters for end-to-end suites run on every program: a case may hold
// for all of them, for the Linux programs alone (kNativeOnly: the native one
// and, when built, the arm64 one under qemu) or for the Windows one alone,
// and each applicable pair becomes one test named <program>_<case>.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "e2e/programs.h"

namespace qm::e2e {

enum class Applies { kBoth, kNativeOnly, kWindowsOnly };

template <class Case>
struct OnTarget {
  Target target;
  Case c;
};

template <class Case>
void PrintTo(const OnTarget<Case>& p, std::ostream* os) {
  *os << target_name(p.target) << " " << p.c.name;
}

inline void PrintTo(Target target, std::ostream* os) { *os << target_name(target); }

template <class Case>
std::vector<OnTarget<Case>> on_targets(const std::vector<Case>& cases) {
  std::vector<OnTarget<Case>> out;
  for (Target target : all_targets()) {
    for (const Case& c : cases) {
      const bool applies = c.applies == Applies::kBoth ||
                           (c.applies == Applies::kNativeOnly) == is_linux(target);
      if (applies) out.push_back({target, c});
    }
  }
  return out;
}

template <class Case>
std::string on_target_name(const testing::TestParamInfo<OnTarget<Case>>& info) {
  return std::string(target_name(info.param.target)) + "_" + info.param.c.name;
}

// Fails the test at once when the Windows or arm64 program cannot be run.
inline void require_target(Target target) {
  if (target == Target::kWindows) {
    ASSERT_EQ(windows_unavailable_reason(), "");
  } else if (target == Target::kArm64) {
    ASSERT_EQ(arm64_unavailable_reason(), "");
  }
}

// Names a test of a suite parameterised by Target alone.
inline std::string target_test_name(const testing::TestParamInfo<Target>& info) {
  return target_name(info.param);
}

}  // namespace qm::e2e
