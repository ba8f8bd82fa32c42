// Runs the fuzz target once over each file given (the committed seed corpus), so the ordinary
// build checks the seeds without libFuzzer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv)
{
    std::vector<std::filesystem::path> inputs;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path arg(argv[i]);
        // Only the directory's immediate entries are taken; a nested directory is not descended
        // into.
        if (std::filesystem::is_directory(arg)) {
            for (const auto& entry : std::filesystem::directory_iterator(arg)) {
                inputs.push_back(entry.path());
            }
        } else {
            inputs.push_back(arg);
        }
    }
    // A run without inputs fails, so an empty corpus directory or a bare command line cannot count
    // as a pass.
    if (inputs.empty()) {
        std::fprintf(stderr, "no inputs\n");
        return 1;
    }
    for (const auto& path : inputs) {
        std::ifstream in(path, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        // The iterators read the buffer directly and leave the stream's flags alone, so what this
        // catches is above all a failed open, which sets failbit without eofbit.
        if (!in.good() && !in.eof()) {
            std::fprintf(stderr, "cannot read %s\n", path.c_str());
            return 1;
        }
        // The result is ignored; a crash in the target ends the process before the ok line is
        // printed.
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        std::printf("ok %s (%zu bytes)\n", path.filename().c_str(), bytes.size());
    }
    return 0;
}
