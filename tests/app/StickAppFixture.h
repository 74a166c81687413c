// An app test that fills a stick: the stick lives as long as the test, and goes after the worker.
#pragma once

#include "tests/app/AppFixture.h"
#include "tests/app/StickFixture.h"

namespace apptest {

class StickAppTest : public AppTest {
protected:
  void TearDown() override {
    // The worker goes first, with any file it holds on the stick; then the stick, before AppTest
    // removes the folder it is mounted on and its image.
    Form.reset();
    Stick.Release();
    AppTest::TearDown();
  }

  fs::path Image() const { return Root / "stick.img"; }

  TStick Stick;
};

} // namespace apptest
