/*
 * Runs programs as child processes for the tests and gives back their exit status and both
 * outputs, which are collected in files in a fresh scratch folder. There is one runProgram for
 * Windows and one for POSIX systems, with the same result fields. The scratch folders are numbered
 * under one root per test process, which is removed when the process exits normally. The last two
 * functions work on the encoder's global state: one sets the mode and sizes the state, the other
 * reads a clip's frame into imageIn.
 */
#include "support/testSupport.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>

#include "blocks/blocks.h"

namespace {

// Reads in binary, so the bytes arrive unchanged; a file that cannot be opened gives an empty
// string.
std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Creates the root folder when constructed and removes it with its contents when destroyed.
struct ScratchRoot {
    std::string path;
    ScratchRoot()
    {
#ifdef _WIN32
        // In the folder the tests run in, on the drive that Wine maps to the
        // Linux root, so that Linux programs the tests start find the files;
        // forward slashes, as the tests join names with "/".
        const std::filesystem::path folder =
            std::filesystem::current_path() / ("ztmtest-" + std::to_string(GetCurrentProcessId()));
        std::filesystem::create_directories(folder);
        path = folder.generic_string();
#else
        std::string pattern = (std::filesystem::temp_directory_path() / "ztmtest-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so it needs the string's own writable
        // buffer; afterwards pattern holds the real name.
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        path = pattern;
#endif
    }
    ~ScratchRoot()
    {
        // With an error code, remove_all reports a failed removal without throwing, which in a
        // destructor would end the process.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

ScratchRoot& scratchRoot()
{
    // Made on the first call and destroyed at normal exit, so a test program that needs no scratch
    // folder creates none.
    static ScratchRoot root;
    return root;
}

}  // namespace

#ifdef _WIN32

namespace {

// One argument as the C runtime's command-line parser reads it back.
std::string quoted(const std::string& arg)
{
    // An empty argument needs its quotes, or it would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) {
        return arg;
    }
    std::string text = "\"";
    size_t backslashes = 0;
    for (const char c : arg) {
        if (c == '\\') {
            backslashes++;
            continue;
        }
        // Backslashes are special just before a quote: there n of them become 2n + 1, the odd one
        // escaping the quote, so one backslash and a quote become three and a quote. Before other
        // characters they stay as they are.
        text.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        text += c;
    }
    // The closing quote follows, so backslashes at the end are doubled to keep it from being
    // escaped.
    text.append(backslashes * 2, '\\');
    return text + "\"";
}

// Drops a carriage return that stands directly before a line feed, so expected texts can use plain
// newlines; a lone one stays.
std::string asText(const std::string& written)
{
    std::string text;
    for (size_t i = 0; i < written.size(); i++) {
        if (!(written[i] == '\r' && i + 1 < written.size() && written[i + 1] == '\n')) {
            text += written[i];
        }
    }
    return text;
}

// The TRUE in the attributes lets a child process inherit the handle, which it needs to use the
// file as a standard stream.
HANDLE inheritable(const std::string& path, DWORD access, DWORD disposition)
{
    SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &security, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

ProgramResult runProgram(const std::string& program, const std::vector<std::string>& args)
{
    const std::string dir = scratchDir();
    const std::string outPath = dir + "/stdout";
    const std::string errPath = dir + "/stderr";
    std::string commandLine = quoted(program);
    for (const std::string& arg : args) {
        commandLine += " " + quoted(arg);
    }
    // Arguments are UTF-8: passed on as UTF-16, whatever the code page.
    std::wstring wideCommandLine(static_cast<size_t>(MultiByteToWideChar(CP_UTF8, 0, commandLine.c_str(), -1, nullptr, 0)),
                                 L'\0');
    // The length -1 counts the terminating zero in, in the sizing call above as well as here.
    MultiByteToWideChar(CP_UTF8, 0, commandLine.c_str(), -1, wideCommandLine.data(),
                        static_cast<int>(wideCommandLine.size()));
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inheritable("NUL", GENERIC_READ, OPEN_EXISTING);
    startup.hStdOutput = inheritable(outPath, GENERIC_WRITE, CREATE_ALWAYS);
    startup.hStdError = inheritable(errPath, GENERIC_WRITE, CREATE_ALWAYS);
    PROCESS_INFORMATION process{};
    ProgramResult result;
    std::string startFailure;
    // With no program name given, Windows takes it from the start of the command line. It may
    // write to that buffer, hence data(), and TRUE passes the inheritable handles on.
    if (CreateProcessW(nullptr, wideCommandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                       &process)) {
        // The exit code is final only once the process has ended.
        WaitForSingleObject(process.hProcess, INFINITE);
        DWORD status = 0;
        GetExitCodeProcess(process.hProcess, &status);
        result.status = static_cast<int>(status);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    } else {
        // Under Wine a child now and then fails to start: say why.
        result.status = 127;
        startFailure = "CreateProcessW failed with error " + std::to_string(GetLastError()) + " for " + commandLine + "\n";
        std::cerr << startFailure;
    }
    for (const HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
        CloseHandle(handle);
    }
    result.outBytes = slurp(outPath);
    result.out = asText(result.outBytes);
    // The reason for a failed start is put in front, so that it shows in the test's own failure
    // message.
    result.err = startFailure + asText(slurp(errPath));
    return result;
}

#else

ProgramResult runProgram(const std::string& program, const std::vector<std::string>& args)
{
    // Chosen before the fork, so that parent and child use the same paths.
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
        // Files take any amount of output, while a pipe that no one empties would stall the child
        // and, with it, the waitpid below.
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        execv(program.c_str(), argv.data());
        // Reached only if execv fails. _exit skips the destructors of statics, so the child does
        // not remove the scratch root that the parent still uses.
        _exit(127);
    }
    ProgramResult result;
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal gets 128 plus its number, as in a shell: signal 11 gives 139.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = slurp(outPath);
    result.err = slurp(errPath);
    result.outBytes = result.out;
    return result;
}

#endif

ProgramResult runEncoder(const std::vector<std::string>& args)
{
    return runProgram(ZTMENCODE_PATH, args);
}

std::string scratchDir()
{
    // The number goes up with each call, so two calls in one process do not share a folder.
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
    // Directory order is unspecified, so the names are sorted to compare with a fixed list.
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
    // The globals are set first because sizeEncoderState takes no arguments.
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
    // The index is widened before the multiplication, so that offsets far into a long clip do not
    // overflow 32 bits.
    in.seekg(static_cast<std::streamoff>(index) * imageSizePixels);
    in.read(reinterpret_cast<char*>(imageIn.data()), imageSizePixels);
    // Catches a missing clip as well as an index past its end, since both deliver fewer bytes than
    // a frame.
    if (in.gcount() != static_cast<std::streamsize>(imageSizePixels)) {
        throw std::runtime_error("short clip " + clip);
    }
}
