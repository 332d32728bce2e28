#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "tests/hostile/Attack.h"

namespace hostile {
namespace {

const Attack kAttacks[] = {
    {"entity_amplification", &PlayEntityAmplification},
    {"fifos_in_place_of_files", &PlayFifosInPlaceOfFiles},
};

class RootBoundaryTest : public ::testing::TestWithParam<Attack> {};

TEST_P(RootBoundaryTest, AttackerReachesNothing) {
  std::string why;
  if (!HostileRoot::CanStage(why)) GTEST_SKIP() << why;
  HostileRoot root;
  GetParam().play(root);
}

INSTANTIATE_TEST_SUITE_P(Attacks, RootBoundaryTest, ::testing::ValuesIn(kAttacks),
                         [](const ::testing::TestParamInfo<Attack>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace hostile
