#include "support/testSupport.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "blocks/blocks.h"

namespace {

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct ScratchRoot {
    std::string path;
    ScratchRoot()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "ztmtest-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        path = pattern;
    }
    ~ScratchRoot()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

ScratchRoot& scratchRoot()
{
    static ScratchRoot root;
    return root;
}

}  // namespace

ProgramResult runProgram(const std::string& program, const std::vector<std::string>& args)
{
    const std::string dir = scratchDir();
    const std::string outPath = dir + "/stdout";
    const std::string errPath = dir + "/stderr";
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& arg : args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    ProgramResult result;
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = slurp(outPath);
    result.err = slurp(errPath);
    return result;
}

ProgramResult runEncoder(const std::vector<std::string>& args)
{
    return runProgram(ZTMENCODE_PATH, args);
}

std::string scratchDir()
{
    static unsigned counter = 0;
    const std::string dir = scratchRoot().path + "/" + std::to_string(counter++);
    std::filesystem::create_directories(dir);
    return dir;
}

std::vector<uint8_t> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> fileNamesIn(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string clipPath(const std::string& name)
{
    return std::string(ZTM_CLIP_DIR) + "/" + name + ".raw";
}

void setUpState(int32_t image, ditherMode_e dither, uint32_t threads, uint32_t loops)
{
    imageMode = image;
    ditherMode = dither;
    nrOfThreads = threads;
    nrOfKMeanLoops = loops;
    sizeEncoderState();
    if (image == imageWs) {
        initBlocks_16_9();
    }
}

void loadFrame(const std::string& clip, uint32_t index)
{
    std::ifstream in(clip, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(index) * imageSizePixels);
    in.read(reinterpret_cast<char*>(imageIn.data()), imageSizePixels);
    if (in.gcount() != static_cast<std::streamsize>(imageSizePixels)) {
        throw std::runtime_error("short clip " + clip);
    }
}
