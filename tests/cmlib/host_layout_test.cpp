// SPDX-License-Identifier: BSD-3-Clause
// Our records against the host's own: one of the code-model libraries of the
// release the tests run under, and of each release declared the same host
// (unpacked beside the system's by scripts/hosts.sh or built by
// scripts/build-hosts.sh), read by layout_probe under that release's own
// loader, must show the layout we declare for it. If a release is rebuilt
// with other records, this fails.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "library.h"
#include "test_host.h"

namespace {

using namespace vostrane;
namespace fs = std::filesystem;

// "key value ..." lines of layout_probe, by key.
std::map<std::string, std::string> probe(const fs::path& root, const fs::path& library)
{
    std::string command;
    const fs::path loader = root / "usr/lib64/ld-linux-x86-64.so.2";
    if (fs::exists(loader))
        command = loader.string() + " --library-path " + (root / "usr/lib/x86_64-linux-gnu").string() + " ";
    command += std::string(VOSTRANE_LAYOUT_PROBE) + " " + library.string() + " 2>&1";
    std::map<std::string, std::string> out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char line[512];
    while (std::fgets(line, sizeof line, p)) {
        std::istringstream s(line);
        std::string key, rest;
        s >> key;
        std::getline(s, rest);
        out[key] = rest.substr(rest.find_first_not_of(' ') == std::string::npos ? 0 : rest.find_first_not_of(' '));
    }
    out["status"] = std::to_string(pclose(p));
    return out;
}

// The layout of `library`, a code-model library of the release in `root`.
void expect_layout(const host::host_profile& h, const fs::path& root, const fs::path& library)
{
    const auto seen = probe(root, library);
    ASSERT_EQ(seen.at("status"), "0") << library;
    std::ostringstream sizes;
    sizes << h.signs.size_offset << " " << h.signs.instance_size << " " << h.signs.model_size;
    EXPECT_EQ(seen.at("sizes"), sizes.str());
    EXPECT_EQ(seen.at("param_stride"), std::to_string(h.signs.param_stride));
    EXPECT_EQ(seen.count("defaults"), h.signs.param_stride == 112 ? 1u : 0u);
    EXPECT_EQ(seen.at("klu"), h.slots.bind_csc >= 0 ? "3" : "0");

    // MIFload stands where our completed record keeps it.
    test::test_host host(h);
    const unsigned char* ours = CMdevs()[0]->bytes;
    const std::size_t load = std::stoul(seen.at("load"));
    EXPECT_EQ(*reinterpret_cast<const void* const*>(ours + load), reinterpret_cast<const void*>(&MIFload));
    EXPECT_EQ(*reinterpret_cast<const void* const*>(ours + load + 56), reinterpret_cast<const void*>(&MIFload));
}

TEST(HostLayout, TheHostsOwnCodeModelsShowOurLayout)
{
    const host::host_profile& h = test::chosen_host();
    const char* cache = std::getenv("VOSTRANE_HOSTS");
    std::vector<std::string> releases{test::release_of(h)};
    std::istringstream same(h.same_as);
    for (std::string r; same >> r;) releases.push_back(r);
    int seen_in = 0;
    for (const std::string& release : releases) {
        SCOPED_TRACE("ngspice " + release);
        const fs::path root = fs::path(cache ? cache : "") / ("ngspice-" + release);
        fs::path library;
        for (const char* at : {"usr/lib/x86_64-linux-gnu/ngspice/analog.cm", "lib/ngspice/analog.cm"})
            if (fs::exists(root / at)) library = root / at;
        if (library.empty()) continue;
        ++seen_in;
        expect_layout(h, root, library);
    }
    if (seen_in == 0)
        GTEST_SKIP() << h.name << " is not in " << (cache ? cache : "")
                     << ": scripts/hosts.sh (or scripts/build-hosts.sh) puts it there";
}

}  // namespace
