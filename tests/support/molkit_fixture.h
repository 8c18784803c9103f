// The build module's routines against a real host core with the bundled tables: the
// module's state is cleared and its two marker types (the selected atom "*" and the
// unfilled valence "~") are looked up before each test, and its twist handle and state
// are cleared after.
#pragma once

#include <gtest/gtest.h>

#include "lib/types.h"
#include "molkit/molkit.h"
#include "support/host_fixture.h"

namespace molwb::testing {

class MolkitFixture : public HostFixture {
 protected:
  MolkitFixture() { data_dir = MOLWB_SOURCE_DIR "/data"; }

  void SetUp() override {
    HostFixture::SetUp();
    molkit::build_clear_state();
    molkit::comm = g_comm;
    molkit::selected_type = PC_ATYPE_ID("*");
    molkit::valence_type = PC_ATYPE_ID("~");
    ASSERT_NE(molkit::selected_type, 0);
    ASSERT_NE(molkit::valence_type, 0);
  }
  void TearDown() override {
    molkit::twist_reset();
    molkit::build_clear_state();
    molkit::comm = {};
    HostFixture::TearDown();
  }
};

}  // namespace molwb::testing
