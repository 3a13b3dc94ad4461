// Linked into every test executable: QMKRIP_TEST_INSTRUCTION_LEVEL=baseline
// runs the tests with the kernels of the baseline instruction level instead
// of the highest the processor has (the library itself reads no
// environment).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "core/simd/instruction_level.h"

namespace {

class InstructionLevelEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    const char* level = std::getenv("QMKRIP_TEST_INSTRUCTION_LEVEL");
    if (level == nullptr || *level == '\0') return;
    if (std::strcmp(level, "baseline") == 0) {
      SetMaxInstructionLevel(RInstructionLevel::kBaseline);
    } else if (std::strcmp(level, "highest") != 0) {
      FAIL() << "QMKRIP_TEST_INSTRUCTION_LEVEL must be baseline or highest, not " << level;
    }
  }
};

const testing::Environment* const kEnvironment =
    testing::AddGlobalTestEnvironment(new InstructionLevelEnvironment);

}  // namespace
