// Independent programs that tests run as peers (netpbm, libtiff's tools, PDF readers): what a
// test does when one is not installed. The full test command sets
// PLYJOIN_REQUIRE_PEERS=1, so that a missing peer fails the test there instead of hiding it as
// a skip; a plain test run on a machine without the peers skips those tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "tests/support/run_tool.h"

namespace testing_support {

// Whether missing peers are failures (PLYJOIN_REQUIRE_PEERS set and not "0").
inline bool peers_required() {
    const char* value = std::getenv("PLYJOIN_REQUIRE_PEERS");
    return value != nullptr && *value != '\0' && std::string_view(value) != "0";
}

}  // namespace testing_support

// Ends the current test when the peer program `name` is not installed: as a failure when peers
// are required, else as a skip.
#define PLYJOIN_REQUIRE_PEER(name)                                                           \
    do {                                                                                     \
        const std::string plyjoin_peer_name_(name);                                          \
        if (!testing_support::have_program(plyjoin_peer_name_)) {                            \
            if (testing_support::peers_required()) {                                         \
                FAIL() << plyjoin_peer_name_                                                 \
                       << " is not installed, and PLYJOIN_REQUIRE_PEERS asks for every peer" \
                          " (scripts/deps.sh test installs them)";                           \
            }                                                                                \
            GTEST_SKIP() << plyjoin_peer_name_ << " is not installed";                       \
        }                                                                                    \
    } while (false)
