// A test suite whose cases share two minisign key pairs: generating a key runs
// the tool, so one pair signs and the other stands for a stranger's key.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "fakes/minisign_signer.h"

namespace pellox {

class MinisignSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    signer_ = std::make_unique<MinisignSigner>();
    other_ = std::make_unique<MinisignSigner>();
  }
  static void TearDownTestSuite() {
    signer_.reset();
    other_.reset();
  }
  static inline std::unique_ptr<MinisignSigner> signer_;
  static inline std::unique_ptr<MinisignSigner> other_;
};

}  // namespace pellox
