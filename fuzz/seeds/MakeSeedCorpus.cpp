// Writes the seed corpora of the fuzz targets: <dir>/receive_path/<name> and <dir>/jpeg/<name>.

#include "SeedCorpus.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <span>

namespace {

void Write(const std::filesystem::path& path, std::span<const std::uint8_t> bytes)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A file that could not be opened is already in the failed state and the write leaves it so,
    // which lets one test report that too.
    if (!file)
        throw std::runtime_error("cannot write " + path.string());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
        return 2;
    }
    try {
        const std::filesystem::path root(argv[1]);
        // Missing parents are made as well and existing directories are accepted, so a second run
        // overwrites the same names and leaves other files alone.
        std::filesystem::create_directories(root / "receive_path");
        std::filesystem::create_directories(root / "jpeg");
        for (const ReceivePathSeed& seed : ReceivePathSeeds())
            Write(root / "receive_path" / seed.Name, seed.Script);
        for (const JpegSeed& seed : JpegSeeds())
            Write(root / "jpeg" / seed.Name, seed.Bytes);
    } catch (const std::exception& error) {
        // Files written before the failure stay on disk; 1 marks this case, 2 a wrong call.
        std::fprintf(stderr, "%s: %s\n", argv[0], error.what());
        return 1;
    }
    return 0;
}
