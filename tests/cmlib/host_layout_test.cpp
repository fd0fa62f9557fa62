// Our records against the installed ngspice: one of the host's own code-model
// libraries, walked through CMdevs, must agree with our layout of the first
// descriptor record. If ngspice is rebuilt with other records, this fails.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>

#include "host.h"

namespace {

using namespace vostrane;

constexpr const char* host_library = "/usr/lib/x86_64-linux-gnu/ngspice/analog.cm";

template <typename T>
T read(const void* base, std::size_t offset)
{
    T v;
    std::memcpy(&v, static_cast<const char*>(base) + offset, sizeof v);
    return v;
}

TEST(InstalledHost, ItsOwnLibraryHasOurDescriptorLayout)
{
    void* lib = dlopen(host_library, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << "ngspice's " << host_library << " can't be loaded: " << dlerror();
    auto devs = reinterpret_cast<void** (*)()>(dlsym(lib, "CMdevs"));
    auto num = reinterpret_cast<int* (*)()>(dlsym(lib, "CMdevNum"));
    ASSERT_NE(devs, nullptr);
    ASSERT_NE(num, nullptr);
    ASSERT_GT(*num(), 0);
    const void* d = devs()[0];

    // The size pointers stand where our record ends, and hold our sizes.
    constexpr std::size_t size = sizeof(host::descriptor);
    EXPECT_EQ(*read<const int*>(d, size - 2 * sizeof(void*)), host::instance_size);
    EXPECT_EQ(*read<const int*>(d, size - sizeof(void*)), host::model_size);
    EXPECT_EQ(*read<const int*>(d, offsetof(host::descriptor, sizeof_instance)), 152);
    EXPECT_EQ(*read<const int*>(d, offsetof(host::descriptor, sizeof_model)), 64);

    // The load entry point in its two slots, the model-parameter one before it.
    const void* load = read<const void*>(d, offsetof(host::descriptor, entry.load));
    EXPECT_NE(load, nullptr);
    EXPECT_EQ(read<const void*>(d, offsetof(host::descriptor, entry.ac_load)), load);
    if (void* own = dlsym(lib, "MIFload")) {
        EXPECT_EQ(load, own);
    }
    EXPECT_NE(read<const void*>(d, offsetof(host::descriptor, entry.model_param)), nullptr);
    EXPECT_EQ(read<const void*>(d, offsetof(host::descriptor, entry.param)), nullptr);
    EXPECT_EQ(read<const void*>(d, offsetof(host::descriptor, numerical_device)), nullptr);

    // The tables' entry sizes: the names of consecutive entries are texts.
    auto name_at = [&](std::size_t table, std::size_t count, std::size_t entry) {
        const char* base = read<const char*>(d, table);
        for (std::size_t i = 0; i < count; ++i) {
            const char* name = read<const char*>(base, i * entry);
            ASSERT_NE(name, nullptr);
            EXPECT_GT(std::strlen(name), 0u);
            EXPECT_LT(std::strlen(name), 64u);
        }
    };
    int nconn = read<int>(d, offsetof(host::descriptor, num_conn));
    int nparam = read<int>(d, offsetof(host::descriptor, num_param));
    int nmodel = *read<const int*>(d, offsetof(host::descriptor, num_model_parms));
    EXPECT_GT(nconn, 0);
    EXPECT_GT(nparam, 0);
    name_at(offsetof(host::descriptor, conn), nconn, sizeof(host::conn_entry));
    name_at(offsetof(host::descriptor, param), nparam, sizeof(host::param_entry));
    name_at(offsetof(host::descriptor, model_parms), nmodel, sizeof(host::keyword_entry));
    const char* kw = read<const char*>(d, offsetof(host::descriptor, model_parms));
    const char* params = read<const char*>(d, offsetof(host::descriptor, param));
    EXPECT_STREQ(read<const char*>(kw, 0), read<const char*>(params, 0));
    EXPECT_EQ(read<int>(kw, offsetof(host::keyword_entry, flags)) & host::kw_set, host::kw_set);
    dlclose(lib);
}

}  // namespace
