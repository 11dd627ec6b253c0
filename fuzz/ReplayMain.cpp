// Replays every file of the given corpus folders through the fuzz target, so the targets run as
// ordinary tests where libFuzzer is not available. A folder that is missing or holds no inputs
// fails the replay: a target whose seeds went missing must not pass for having run nothing.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR...\n", argv[0]);
        return 2;
    }
    std::size_t count = 0;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path root(argv[i]);
        std::error_code error;
        if (!std::filesystem::is_directory(root, error)) {
            std::fprintf(stderr, "corpus folder missing: %s\n", root.c_str());
            return 1;
        }
        std::size_t inFolder = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
            if (!entry.is_regular_file()) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
            LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
            ++inFolder;
        }
        if (inFolder == 0) {
            std::fprintf(stderr, "corpus folder holds no inputs: %s\n", root.c_str());
            return 1;
        }
        count += inFolder;
    }
    // Always also run the empty input.
    LLVMFuzzerTestOneInput(nullptr, 0);
    std::printf("replayed %zu inputs\n", count);
    return 0;
}
