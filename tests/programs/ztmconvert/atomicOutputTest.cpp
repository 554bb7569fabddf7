// Where ztmconvert's outputs go and how they are put in place: special
// files, standard output, links, permissions, long names, the temporary file
// tampered with, signals and a file-size limit. Run as a user runs it.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/testSupport.h"

namespace fs = std::filesystem;

namespace {

const std::string sampleVideo = ZTM_SAMPLE_VIDEO;

ProgramResult runConverter(const std::vector<std::string>& args)
{
    return runProgram(ZTMCONVERT_PATH, args);
}

uint64_t wsFrames(uint64_t bytes)
{
    return bytes >= 1792 ? (bytes - 1024) / 768 : 0;
}

// What follows needs a POSIX shell, FIFOs, device files, users, signals.
#ifndef _WIN32
constexpr uid_t nobody = 65534;

// A shell command line; "$1", "$2", ... are `args`.
ProgramResult runShell(const std::string& script, const std::vector<std::string>& args)
{
    std::vector<std::string> all = {"-c", script, "sh"};
    all.insert(all.end(), args.begin(), args.end());
    return runProgram("/bin/sh", all);
}

// The stream of the first `frames` frames of the sample video, written to
// an ordinary new file.
std::vector<uint8_t> referenceStream(uint32_t frames)
{
    const std::string out = scratchDir() + "/reference.ztm";
    const ProgramResult result = runConverter({"-f", std::to_string(frames), sampleVideo, out});
    EXPECT_EQ(result.status, 0) << result.err;
    return readFile(out);
}

const std::vector<uint8_t>& tenFrames()
{
    static const std::vector<uint8_t> stream = referenceStream(10);
    return stream;
}

// The sample video as MPEG-TS, which can be read from a pipe.
const std::string& transportVideo()
{
    static const std::string path = [] {
        const std::string made = scratchDir() + "/city.ts";
        const ProgramResult result = runProgram(
            FFMPEG_PATH, {"-nostdin", "-loglevel", "error", "-i", sampleVideo, "-c", "copy", made});
        EXPECT_EQ(result.status, 0) << result.err;
        return made;
    }();
    return path;
}

mode_t kindOf(const std::string& path)
{
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 ? (info.st_mode & S_IFMT) : 0;
}

// Every byte waiting in a FIFO opened without blocking.
std::vector<uint8_t> drain(int fd)
{
    std::vector<uint8_t> bytes;
    uint8_t buffer[4096];
    for (ssize_t got; (got = read(fd, buffer, sizeof(buffer))) > 0;) {
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
    return bytes;
}

// ztmconvert reading a pipe the test feeds, so that the test decides when
// the video ends; standard error goes to a file.
class PipedRun {
public:
    // `ignored`: a signal the program finds ignored when it starts (0: none).
    PipedRun(const std::vector<std::string>& args, int ignored = 0) : errFile_(scratchDir() + "/stderr")
    {
        int feed[2];
        EXPECT_EQ(pipe(feed), 0);
        pid_ = fork();
        if (pid_ == 0) {
            if (ignored != 0) {
                ::signal(ignored, SIG_IGN);
            }
            dup2(feed[0], 0);
            close(feed[0]);
            close(feed[1]);
            const int err = open(errFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(err, 2);
            // The recipe's tone writes from the first picture on; the
            // automatic one first gathers more than half this video.
            std::vector<char*> argv = {const_cast<char*>(ZTMCONVERT_PATH), const_cast<char*>("--tone"),
                                       const_cast<char*>("recipe")};
            for (const std::string& arg : args) {
                argv.push_back(const_cast<char*>(arg.c_str()));
            }
            argv.push_back(nullptr);
            execv(ZTMCONVERT_PATH, argv.data());
            _exit(127);
        }
        close(feed[0]);
        feed_ = feed[1];
        video_ = readFile(transportVideo());
    }
    ~PipedRun()
    {
        if (feed_ >= 0) {
            close(feed_);
        }
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    void feedFirstHalf() { feed(0, video_.size() / 2); }

    // Waits until records are being written to a file in `dir` other than
    // `output`, and returns its name.
    std::string temporaryIn(const std::string& dir, const std::string& output) const
    {
        for (int i = 0; i < 600; i++) {
            for (const std::string& name : fileNamesIn(dir)) {
                if (name != output && fs::file_size(dir + "/" + name) > 0) {
                    return name;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return "";
    }

    void send(int number) const { kill(pid_, number); }

    // Feeds the rest of the video (unless the program is meant to be gone)
    // and waits for the end; returns waitpid's status.
    int finish(bool feedRest)
    {
        if (feedRest) {
            feed(video_.size() / 2, video_.size());
        }
        close(feed_);
        feed_ = -1;
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }

    std::string err() const
    {
        const std::vector<uint8_t> bytes = readFile(errFile_);
        return std::string(bytes.begin(), bytes.end());
    }

private:
    // A program gone too early makes the write fail, not kill the test.
    void feed(size_t from, size_t to)
    {
        sigset_t pipeSignal;
        sigset_t previous;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
        for (size_t at = from; at < to;) {
            const ssize_t put = write(feed_, video_.data() + at, to - at);
            if (put <= 0) {
                ADD_FAILURE() << "the program stopped reading its input";
                const timespec now{0, 0};
                sigtimedwait(&pipeSignal, nullptr, &now);
                break;
            }
            at += static_cast<size_t>(put);
        }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }

    std::string errFile_;
    std::vector<uint8_t> video_;
    pid_t pid_ = -1;
    int feed_ = -1;
};

// A folder and a copy of ztmconvert the user nobody can use; "" when the
// user cannot be taken on here (setpriv missing, no privilege).
std::string folderForNobody()
{
    const std::string dir = scratchDir();
    // The scratch root is private to its owner; nobody must get through it.
    chmod(fs::path(dir).parent_path().c_str(), 0711);
    chmod(dir.c_str(), 0755);
    const ProgramResult id = runProgram("/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups",
                                                             "--", "/usr/bin/id", "-u"});
    if (id.status != 0 || id.out != "65534\n") {
        return "";
    }
    fs::copy_file(ZTMCONVERT_PATH, dir + "/ztmconvert");
    fs::copy_file(sampleVideo, dir + "/clip.mp4");
    chmod((dir + "/ztmconvert").c_str(), 0755);
    chmod((dir + "/clip.mp4").c_str(), 0644);
    return dir;
}

ProgramResult runAsNobody(const std::string& folder, const std::vector<std::string>& args)
{
    std::vector<std::string> all = {"--reuid=65534", "--regid=65534", "--clear-groups", "--", folder + "/ztmconvert"};
    all.insert(all.end(), args.begin(), args.end());
    return runProgram("/usr/bin/setpriv", all);
}
#endif

}  // namespace

// An output that exists and is not an ordinary file is written where it
// is; a link to an ordinary file leads to the file that is replaced.
TEST(Outputs, SpecialFilesAreWrittenDirectly)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no FIFOs, device files or symbolic links to them";
#else
    struct Case {
        const char* name;
        std::function<std::string(const std::string&)> make;  // makes the output in the folder
        mode_t kind;                                          // of the output name afterwards
        bool fifo;                                            // the stream is read from a FIFO
    };
    const std::vector<Case> cases = {
        {"FIFO", [](const std::string& dir) {
             mkfifo((dir + "/o.ztm").c_str(), 0644);
             return dir + "/o.ztm";
         }, S_IFIFO, true},
        {"link to a FIFO", [](const std::string& dir) {
             mkfifo((dir + "/fifo").c_str(), 0644);
             fs::create_symlink(dir + "/fifo", dir + "/o.ztm");
             return dir + "/o.ztm";
         }, S_IFLNK, true},
        {"link to /dev/null", [](const std::string& dir) {
             fs::create_symlink("/dev/null", dir + "/o.ztm");
             return dir + "/o.ztm";
         }, S_IFLNK, false},
        {"device", [](const std::string& dir) {
             // A second node of /dev/null; containers may not allow it.
             return mknod((dir + "/null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0 ? dir + "/null" : "";
         }, S_IFCHR, false},
    };
    for (const Case& c : cases) {
        const std::string dir = scratchDir();
        const std::string out = c.make(dir);
        if (out.empty()) {
            std::cout << "skipped " << c.name << ": cannot make a device node here\n";
            continue;
        }
        // Open for reading first, so that the program's open does not wait;
        // ten frames fit into the pipe's buffer.
        const int reader = c.fifo ? open(out.c_str(), O_RDONLY | O_NONBLOCK) : -1;
        const ProgramResult result = runConverter({"-f", "10", sampleVideo, out});
        EXPECT_EQ(result.status, 0) << c.name << ": " << result.err;
        EXPECT_EQ(kindOf(out), c.kind) << c.name;
        if (c.fifo) {
            EXPECT_TRUE(drain(reader) == tenFrames()) << c.name << ": the reader did not get the stream";
            close(reader);
        }
        EXPECT_EQ(kindOf("/dev/null"), static_cast<mode_t>(S_IFCHR));
        // No temporary file left beside it.
        for (const std::string& name : fileNamesIn(dir)) {
            EXPECT_NE(name[0], '.') << c.name << ": " << name;
        }
    }

    // A link to an ordinary file: the file gets the stream, the link stays.
    const std::string dir = scratchDir();
    fs::create_directory(dir + "/real");
    writeFile(dir + "/real/o.ztm", {1, 2, 3});
    fs::create_symlink("real/o.ztm", dir + "/o.ztm");
    const ProgramResult linked = runConverter({"-f", "10", sampleVideo, dir + "/o.ztm"});
    EXPECT_EQ(linked.status, 0) << linked.err;
    EXPECT_EQ(kindOf(dir + "/o.ztm"), static_cast<mode_t>(S_IFLNK));
    EXPECT_TRUE(readFile(dir + "/real/o.ztm") == tenFrames());
    EXPECT_EQ(fileNamesIn(dir + "/real"), std::vector<std::string>{"o.ztm"});
#endif
}

TEST(Outputs, DashIsStandardOutput)
{
#ifdef _WIN32
    GTEST_SKIP() << "needs a POSIX shell to redirect standard output";
#else
    const std::string dir = scratchDir();
    const ProgramResult result =
        runShell("cd \"$1\" && \"$2\" -f 10 \"$3\" - > got.ztm", {dir, ZTMCONVERT_PATH, sampleVideo});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(readFile(dir + "/got.ztm") == tenFrames());
    EXPECT_NE(result.err.find(" -> standard output: "), std::string::npos) << result.err;
    EXPECT_EQ(fileNamesIn(dir), std::vector<std::string>{"got.ztm"});
#endif
}

// The replaced file keeps its permission bits and its other names.
TEST(Outputs, ReplacedFileKeepsItsModeAndHardLinks)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no POSIX permission bits";
#else
    struct Case {
        const char* name;
        mode_t mode;
        bool hardLink;
    };
    for (const Case& c : {Case{"mode 0640", 0640, false}, Case{"mode 0600", 0600, false},
                          Case{"hard link", 0644, true}, Case{"hard link, mode 0660", 0660, true}}) {
        const std::string dir = scratchDir();
        const std::string out = dir + "/o.ztm";
        writeFile(out, {1, 2, 3});
        chmod(out.c_str(), c.mode);
        if (c.hardLink) {
            fs::create_hard_link(out, dir + "/other.ztm");
        }
        const ProgramResult result = runConverter({"-f", "10", sampleVideo, out});
        EXPECT_EQ(result.status, 0) << c.name << ": " << result.err;
        EXPECT_TRUE(readFile(out) == tenFrames()) << c.name;
        struct stat info {};
        ASSERT_EQ(stat(out.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, c.mode) << c.name;
        if (c.hardLink) {
            EXPECT_TRUE(fs::equivalent(out, dir + "/other.ztm")) << c.name;
            EXPECT_EQ(info.st_nlink, 2u) << c.name;
        }
        const std::vector<std::string> expected =
            c.hardLink ? std::vector<std::string>{"o.ztm", "other.ztm"} : std::vector<std::string>{"o.ztm"};
        EXPECT_EQ(fileNamesIn(dir), expected) << c.name;
    }
#endif
}

// Root may write anything, so these run as the user nobody.
TEST(Outputs, PermissionsAsAnOrdinaryUser)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no user nobody, setpriv or POSIX permission bits";
#else
    const std::string shared = folderForNobody();
    if (shared.empty()) {
        GTEST_SKIP() << "cannot run a program as the user nobody here (needs root and setpriv)";
    }
    struct Case {
        const char* name;
        bool folderWritable;  // by nobody
        mode_t fileMode;      // of an existing out.ztm owned by nobody
        int status;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"read-only file", true, 0444, 1, "out.ztm: Permission denied"},
        {"writable file in a read-only folder", false, 0644, 0, ""},
    };
    for (const Case& c : cases) {
        const std::string dir = scratchDir();
        const std::string out = dir + "/out.ztm";
        writeFile(out, {1, 2, 3});
        ASSERT_EQ(chown(out.c_str(), nobody, nobody), 0);
        chmod(out.c_str(), c.fileMode);
        if (c.folderWritable) {
            ASSERT_EQ(chown(dir.c_str(), nobody, nobody), 0);
        }
        chmod(dir.c_str(), 0755);
        const ProgramResult result = runAsNobody(shared, {"-f", "10", shared + "/clip.mp4", out});
        EXPECT_EQ(result.status, c.status) << c.name << ": " << result.err;
        if (c.status == 0) {
            EXPECT_TRUE(readFile(out) == tenFrames()) << c.name;
        } else {
            EXPECT_NE(result.err.find(c.message), std::string::npos) << c.name << ": " << result.err;
            EXPECT_TRUE(readFile(out) == std::vector<uint8_t>({1, 2, 3})) << c.name;
        }
        EXPECT_EQ(fileNamesIn(dir), std::vector<std::string>{"out.ztm"}) << c.name;
    }
#endif
}

// A name of 250 characters is valid; the temporary names beside it must
// be too.
TEST(Outputs, LongNames)
{
    struct Case {
        const char* name;
        std::string stream;
        std::string preview;
    };
    const std::vector<Case> cases = {
        {"stream", std::string(246, 's') + ".ztm", ""},
        {"preview", "o.ztm", std::string(246, 'p') + ".gif"},
    };
    for (const Case& c : cases) {
        const std::string dir = scratchDir();
        std::vector<std::string> args = {"-f", "3", sampleVideo, dir + "/" + c.stream};
        if (!c.preview.empty()) {
            args.insert(args.begin(), {"--preview", dir + "/" + c.preview});
        }
        const ProgramResult result = runConverter(args);
        EXPECT_EQ(result.status, 0) << c.name << ": " << result.err;
        EXPECT_EQ(wsFrames(readFile(dir + "/" + c.stream).size()), 3u) << c.name;
        if (!c.preview.empty()) {
            std::error_code missing;
            EXPECT_GT(fs::file_size(dir + "/" + c.preview, missing), 0u) << c.name;
        }
    }
}

// A name with Windows' own separators: the existing file is replaced
// through a temporary file beside it, which is gone afterwards.
TEST(Outputs, BackslashesSeparateFoldersOnWindows)
{
#ifndef _WIN32
    GTEST_SKIP() << "on Linux a backslash is part of a file name";
#else
    const std::string dir = scratchDir();
    std::string windowsName = dir + "/o.ztm";
    std::replace(windowsName.begin(), windowsName.end(), '/', '\\');
    writeFile(dir + "/o.ztm", {1, 2, 3});
    const ProgramResult result = runConverter({"-f", "3", sampleVideo, windowsName});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(wsFrames(readFile(dir + "/o.ztm").size()), 3u);
    EXPECT_EQ(fileNamesIn(dir), std::vector<std::string>{"o.ztm"});
#endif
}

// Records are written through the file the run created; if that file is
// gone, swapped or changed by another when the run ends, the run fails
// and the old output stays.
TEST(Outputs, TemporaryFileTamperedWithDuringTheRun)
{
#ifdef _WIN32
    GTEST_SKIP() << "feeds the program through a pipe with fork";
#else
    struct Case {
        const char* name;
        std::function<void(const std::string&)> tamper;  // given the temporary file
        std::string message;
    };
    const std::vector<Case> cases = {
        {"removed", [](const std::string& path) { fs::remove(path); }, "was removed or replaced during the run"},
        {"replaced", [](const std::string& path) {
             writeFile(path + "~", {5, 5});
             fs::rename(path + "~", path);
         }, "was removed or replaced during the run"},
        {"cut short", [](const std::string& path) { fs::resize_file(path, 1024); }, "bytes instead of the"},
        {"added to", [](const std::string& path) {
             const int fd = open(path.c_str(), O_WRONLY | O_APPEND);
             EXPECT_EQ(write(fd, "xyz", 3), 3);
             close(fd);
         }, "bytes instead of the"},
    };
    for (const Case& c : cases) {
        const std::string dir = scratchDir();
        const std::string out = dir + "/out.ztm";
        writeFile(out, {9, 9, 9});
        PipedRun run({"-", out});
        run.feedFirstHalf();
        const std::string temporary = run.temporaryIn(dir, "out.ztm");
        ASSERT_FALSE(temporary.empty()) << c.name << ": no temporary file seen";
        // Hidden, beside the output, a few characters longer.
        EXPECT_EQ(temporary.rfind(".out.ztm.", 0), 0u) << temporary;
        EXPECT_EQ(temporary.size(), std::string("out.ztm").size() + 8) << temporary;
        c.tamper(dir + "/" + temporary);
        const int status = run.finish(true);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << c.name << ": status " << status;
        EXPECT_NE(run.err().find("ztmconvert: " + out + ": the temporary file"), std::string::npos)
            << c.name << ": " << run.err();
        EXPECT_NE(run.err().find(c.message), std::string::npos) << c.name << ": " << run.err();
        EXPECT_TRUE(readFile(out) == std::vector<uint8_t>({9, 9, 9})) << c.name;
    }
#endif
}

// A signal stops the run, unless it was ignored when the program started
// (nohup, a background job of a shell): then it stays ignored.
TEST(Outputs, SignalsDuringTheRun)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no SIGHUP and no kill() to send signals";
#else
    struct Case {
        const char* name;
        int signal;
        int ignoredAtStart;
        bool completes;
    };
    const std::vector<Case> cases = {
        {"SIGINT", SIGINT, 0, false},
        {"SIGHUP", SIGHUP, 0, false},
        {"SIGHUP under nohup", SIGHUP, SIGHUP, true},
        {"SIGINT ignored", SIGINT, SIGINT, true},
        {"SIGTERM ignored", SIGTERM, SIGTERM, true},
    };
    for (const Case& c : cases) {
        const std::string dir = scratchDir();
        const std::string out = dir + "/out.ztm";
        writeFile(out, {9, 9, 9});
        PipedRun run({"-q", "-", out}, c.ignoredAtStart);
        run.feedFirstHalf();
        ASSERT_FALSE(run.temporaryIn(dir, "out.ztm").empty()) << c.name << ": no temporary file seen";
        run.send(c.signal);
        const int status = run.finish(c.completes);
        EXPECT_TRUE(WIFEXITED(status)) << c.name << ": status " << status;
        if (c.completes) {
            EXPECT_EQ(WEXITSTATUS(status), 0) << c.name << ": " << run.err();
            EXPECT_EQ(wsFrames(readFile(out).size()), 100u) << c.name;
        } else {
            EXPECT_EQ(WEXITSTATUS(status), 1) << c.name;
            // No progress line was shown, so no empty line either.
            EXPECT_EQ(run.err(), "ztmconvert: interrupted\n") << c.name;
            EXPECT_TRUE(readFile(out) == std::vector<uint8_t>({9, 9, 9})) << c.name;
        }
        EXPECT_EQ(fileNamesIn(dir), std::vector<std::string>{"out.ztm"}) << c.name;
    }
#endif
}

// SIGTERM arrives while the outputs are put in place: after the preview,
// before the stream. The stream has a second hard link, so it is copied
// into place through an open(); a lease the test holds on it stops that
// open until the test has sent the signal. The run must complete: both
// outputs new, status 0.
TEST(Outputs, SignalWhileTheOutputsArePutInPlace)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no kill() to send signals";
#else
    const std::string dir = scratchDir();
    const std::string out = dir + "/out.ztm";
    const std::string preview = dir + "/p.gif";
    const std::vector<uint8_t>& expected = tenFrames();
    writeFile(out, {9, 9, 9});
    writeFile(preview, {8, 8});
    fs::create_hard_link(out, dir + "/other.ztm");

    sigset_t waitFor;
    sigset_t previous;
    sigemptyset(&waitFor);
    sigaddset(&waitFor, SIGIO);
    sigaddset(&waitFor, SIGCHLD);
    pthread_sigmask(SIG_BLOCK, &waitFor, &previous);
    const int leased = open(out.c_str(), O_RDONLY);
    if (fcntl(leased, F_SETLEASE, F_RDLCK) != 0) {
        close(leased);
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        GTEST_SKIP() << "file leases are not available here";
    }
    f_owner_ex owner{F_OWNER_TID, static_cast<pid_t>(gettid())};
    fcntl(leased, F_SETOWN_EX, &owner);

    const std::string errFile = dir + "/stderr";
    const pid_t pid = fork();
    if (pid == 0) {
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(err, 2);
        execl(ZTMCONVERT_PATH, ZTMCONVERT_PATH, "-f", "10", "--preview", preview.c_str(), sampleVideo.c_str(),
              out.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    siginfo_t info{};
    const int first = sigwaitinfo(&waitFor, &info);
    // Without the pause the moment cannot be made; a file system that takes
    // leases but does not break them on open leaves the link whole.
    if (first == SIGCHLD && fs::equivalent(out, dir + "/other.ztm") && readFile(out) == expected) {
        fcntl(leased, F_SETLEASE, F_UNLCK);
        close(leased);
        waitpid(pid, nullptr, 0);
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        GTEST_SKIP() << "the file lease was not broken by the copy into place here";
    }
    EXPECT_EQ(first, SIGIO) << "the stream was put in place without opening it";
    if (first == SIGIO) {
        // Half-way through: the preview is new, the stream still old.
        EXPECT_FALSE(readFile(preview) == std::vector<uint8_t>({8, 8}));
        kill(pid, SIGTERM);
    }
    fcntl(leased, F_SETLEASE, F_UNLCK);
    close(leased);
    int status = 0;
    waitpid(pid, &status, 0);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);

    const std::vector<uint8_t> err = readFile(errFile);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << ": "
                                                               << std::string(err.begin(), err.end());
    EXPECT_TRUE(readFile(out) == expected);
    EXPECT_TRUE(fs::equivalent(out, dir + "/other.ztm"));
    EXPECT_FALSE(readFile(preview) == std::vector<uint8_t>({8, 8}));
    EXPECT_EQ(fileNamesIn(dir), (std::vector<std::string>{"other.ztm", "out.ztm", "p.gif", "stderr"}));
#endif
}

// A file-size limit makes the write fail like a full disk, instead of a
// signal that kills the run and leaves the temporary file.
TEST(Outputs, FileSizeLimitFailsCleanly)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no file-size limit (prlimit, SIGXFSZ)";
#else
    struct Case {
        const char* name;
        std::vector<std::string> args;  // the output is added last
        std::string message;
    };
    const std::string dir = scratchDir();
    const std::vector<Case> cases = {
        {"stream", {sampleVideo}, "out.ztm: failed to write: File too large"},
        // The fidelity's own thread ends with the run.
        {"stream scored", {"--score", sampleVideo}, "out.ztm: failed to write: File too large"},
        {"preview", {"--preview", dir + "/p.mkv", "--preview-scale", "8", sampleVideo}, "p.mkv: "},
    };
    for (const Case& c : cases) {
        writeFile(dir + "/out.ztm", {7, 7, 7});
        const std::string errFile = scratchDir() + "/stderr";
        const pid_t pid = fork();
        if (pid == 0) {
            const rlimit limit{40000, 40000};
            setrlimit(RLIMIT_FSIZE, &limit);
            const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(err, 2);
            std::vector<std::string> args = c.args;
            args.push_back(dir + "/out.ztm");
            std::vector<char*> argv = {const_cast<char*>(ZTMCONVERT_PATH)};
            for (std::string& arg : args) {
                argv.push_back(arg.data());
            }
            argv.push_back(nullptr);
            execv(ZTMCONVERT_PATH, argv.data());
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        const std::vector<uint8_t> errBytes = readFile(errFile);
        const std::string err(errBytes.begin(), errBytes.end());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << c.name << ": status " << status;
        EXPECT_NE(err.find(c.message), std::string::npos) << c.name << ": " << err;
        EXPECT_TRUE(readFile(dir + "/out.ztm") == std::vector<uint8_t>({7, 7, 7})) << c.name;
        EXPECT_EQ(fileNamesIn(dir), std::vector<std::string>{"out.ztm"}) << c.name;
    }
#endif
}
