#pragma once
// The base of the change-route tests: a fresh clinic serving the read and
// the change routes through the real request layers. A test's own SetUp
// calls this one first, then adds its staff, dockets and notes.

#include "routes/api_read.hpp"
#include "routes/api_write.hpp"
#include "test_support/content_fixture.hpp"

#include <gtest/gtest.h>

namespace velmora::test {

class WriteRoutesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Router routes;
        routes.merge(api_read_router());
        routes.merge(api_write_router());
        clinic.serve(std::move(routes));
    }

    ContentFixture clinic;
};

} // namespace velmora::test
