// Replay of fuzz corpora in the test programs; see fuzzreplay.h.
#include "testing/fuzzreplay.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace kwtest {

void ReplayCorpus(const char* folder, FuzzEntry entry) {
    std::vector<std::filesystem::path> inputs;
    std::error_code ec;
    for (const auto& item : std::filesystem::recursive_directory_iterator(folder, ec))
        if (item.is_regular_file()) inputs.push_back(item.path());
    ASSERT_FALSE(ec) << folder << ": " << ec.message();
    ASSERT_FALSE(inputs.empty()) << "no inputs in " << folder;
    std::sort(inputs.begin(), inputs.end());
    for (const auto& path : inputs) {
        std::printf("replaying %s\n", path.c_str());
        std::fflush(stdout);
        std::ifstream in(path, std::ios::binary);
        ASSERT_TRUE(in) << path;
        const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // libFuzzer hands the target a heap block of exactly the input's size (never null);
        // so does this, so that a read past the end is reported here as well.
        const std::unique_ptr<uint8_t[]> data = std::make_unique<uint8_t[]>(bytes.size());
        std::copy(bytes.begin(), bytes.end(), data.get());
        EXPECT_EQ(entry(data.get(), bytes.size()), 0) << path;
    }
}

}  // namespace kwtest
