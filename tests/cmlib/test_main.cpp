// SPDX-License-Identifier: BSD-3-Clause
// The library's test binary: --host=RELEASE picks the host whose records every
// test runs under (default: the newest known).
#include <gtest/gtest.h>

#include <cstring>
#include <iostream>
#include <stdexcept>

#include "test_host.h"

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--host=", 7) != 0) {
            std::cerr << argv[0] << ": unknown argument " << argv[i] << "\n";
            return 2;
        }
        try {
            vostrane::test::choose_host(argv[i] + 7);
        } catch (const std::invalid_argument& e) {
            std::cerr << argv[0] << ": " << e.what() << "\n";
            return 2;
        }
    }
    return RUN_ALL_TESTS();
}
