#include <gtest/gtest.h>

#include <stdexcept>

#include "qzble/support/ErrorText.hpp"

namespace qzble {
namespace {

TEST(ErrorText, GivesATextForAnyErrorAndForNone) {
    struct Case {
        const char* name;
        std::exception_ptr error;
        const char* text;
    };
    const Case cases[] = {
        {"standard", std::make_exception_ptr(std::runtime_error("link lost")), "link lost"},
        {"non-standard", std::make_exception_ptr(42), "unknown error"},
        // Rethrowing a null pointer is undefined; a caller that passes one still gets a text.
        {"null", nullptr, "unknown error"},
    };
    for (const Case& c : cases) EXPECT_EQ(describeError(c.error), c.text) << c.name;
}

}  // namespace
}  // namespace qzble
