/*
 * Exercises the file system helpers against a fresh temporary folder, through the paths,
 * descriptors and names they return and the errors they report. Failures arrive in two ways: the
 * walk, folder creation, path expansion and name generation raise a CBaseException, which code_of
 * turns into a number, while the descriptor, copy, move and size calls return a failure value and
 * leave code and text in the record read through GetCorvelException. That record outlives a call,
 * so the tests depend on when it is cleared. Faults the system would not produce on demand are
 * injected through a FileSystemCalls table handed to the call under test.
 */
#include "shell/base/FileSystem.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace corvel;
namespace fs = std::filesystem;

namespace {

class FileSystemTest : public ::testing::Test
{
protected:
    // The error record is cleared first because several tests expect code 0 without having caused
    // an error before. The root is made canonical because expand_path resolves links: with a
    // linked temporary folder, its results would differ from paths built on m_root.
    void SetUp() override
    {
        ReleaseCorvelException();
        m_root = fs::canonical(testing_support::makeTempDir(QStringLiteral("shell-base")).toStdString()).string();
    }

    std::string path(const std::string &name) const { return m_root + "/" + name; }

    // Binary mode keeps the byte counts exact, which the size and copy tests rely on. Folders in
    // the name must exist already, since opening a stream creates none.
    void write(const std::string &name, const std::string &contents) const
    {
        std::ofstream(path(name), std::ios::binary) << contents;
    }

    std::string read(const std::string &name) const
    {
        std::ifstream in(path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Collects the bare names of a walk, marking folders with a trailing slash, so that one set
    // comparison checks both the match and find_is_dir. A set also makes the order in which the
    // system lists entries irrelevant.
    std::set<std::string> walk(const std::string &folder, const char *pattern) const
    {
        std::set<std::string> names;
        // find_first raises when nothing matches, so a returned handle already stands on an entry.
        // That is why the loop reads before it calls find_next; testing first would skip the first
        // match.
        FindHandle *handle = find_first(folder.c_str(), pattern);
        do
            names.insert(fs::path(find_get_path(handle)).filename().string() + (find_is_dir(handle) ? "/" : ""));
        while (find_next(handle));
        find_close(handle);
        return names;
    }

    std::string m_root;
};

// Returns the code of a raised CBaseException, or 0 if the call returned normally. On 0 the
// message keeps its former contents, so check the code before trusting the text. Other exception
// types pass through and fail the test.
int32_t code_of(const std::function<void()> &call, std::string *message = nullptr)
{
    try {
        call();
    } catch (const CBaseException &error) {
        if (message)
            *message = error.GetMessage();
        return error.GetCode();
    }
    return 0;
}

} // namespace

TEST(Wildcard, MatchTable)
{
    struct Case
    {
        const char *name;
        const char *pattern;
        bool match;
    };
    // Matching ignores case and must cover the whole name. For "abcbd" against "a*b?" the star has
    // to give up the first b and stretch over "bc", so that "b?" can take "bd". The last row has
    // many ways to place its stars and no c to end on, which makes a matcher that tries every
    // combination slow.
    const Case cases[] = {
        {"a.log", "*.log", true},  {"a.log", "*.LOG", true}, {"a.log", "?.log", true}, {"ab.log", "?.log", false},
        {"a.log.txt", "*.log", false}, {"", "*", true}, {"abc", "a*c", true}, {"ac", "a*c", true},
        {"abcbd", "a*b?", true}, {"abc", "a*d", false}, {"x", "", false}, {"aaaaaaaaaaaaaaaaaaaaab", "*a*a*a*a*a*c", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(wildcard_match(c.name, c.pattern), c.match) << c.name << " ~ " << c.pattern;
}

TEST_F(FileSystemTest, WalkFindsMatchesAndTellsFolders)
{
    write("a.log", "1");
    write("B.LOG", "22");
    write("c.txt", "333");
    dir_create(path("logs.log").c_str());
    EXPECT_EQ(walk(m_root, "*.log"), (std::set<std::string>{"a.log", "B.LOG", "logs.log/"}));
    EXPECT_EQ(walk(m_root, "?.txt"), (std::set<std::string>{"c.txt"}));
    // Three files and one folder make 4, so the entries "." and ".." are not reported.
    EXPECT_EQ(walk(m_root, "*").size(), 4u);
}

TEST_F(FileSystemTest, LinkToFolderIsNoFolderOfTheWalk)
{
    dir_create(path("real").c_str());
    fs::create_directory_symlink(path("real"), path("link"));
    // The missing slash after "link" is the point: find_is_dir answers for the link itself and not
    // for the folder it leads to. Code that descends into folders by this answer therefore stays
    // inside the tree.
    EXPECT_EQ(walk(m_root, "link"), (std::set<std::string>{"link"}));
}

TEST_F(FileSystemTest, WalkFailures)
{
    std::string message;
    // The folder is empty in both this check and the next, yet the codes differ by pattern: "*"
    // gives 10021005 with a plain text, "*.log" gives 10021008 with an errno text appended.
    EXPECT_EQ(code_of([&] { find_first(m_root.c_str(), "*"); }, &message), 10021005);
    EXPECT_EQ(message, "No file can be found, path = " + m_root + "/*");

    EXPECT_EQ(code_of([&] { find_first(m_root.c_str(), "*.log"); }, &message), 10021008);
    // rfind with position 0 can match only at the start, so this is a prefix test. The system's
    // own wording after "errno: " is left open.
    EXPECT_EQ(message.rfind("No file can be found, path = " + m_root + "/*.log: errno: ", 0), 0u) << message;

    EXPECT_EQ(code_of([&] { find_first(path("missing").c_str(), "*"); }, &message), 10021008);
    EXPECT_EQ(code_of([&] { find_first(nullptr, "*"); }, &message), 10021003);
    EXPECT_EQ(message, "File path or pattern can't not be null");
    // A null handle ends a walk quietly instead of raising, unlike a null folder in find_first.
    EXPECT_FALSE(find_next(nullptr));
}

TEST_F(FileSystemTest, DirCreateMakesEveryLevelAndRefusesAFileInTheWay)
{
    // The relative path "a/b/c" is resolved against the working directory, which belongs to the
    // whole process. It is put back before the remaining checks so that later tests do not run
    // inside this folder.
    const std::string old = fs::current_path();
    fs::current_path(m_root);
    EXPECT_EQ(code_of([] { dir_create("a/b/c"); }), 0);
    EXPECT_TRUE(dir_exist(path("a/b/c").c_str()));
    // Creating a folder that exists already counts as success.
    EXPECT_EQ(code_of([] { dir_create("a/b/c"); }), 0);
    fs::current_path(old);

    write("file", "x");
    std::string message;
    // "file" is a regular file, so no folder can be made beneath it.
    const std::string blocked = path("file/sub");
    EXPECT_EQ(code_of([&] { dir_create(blocked.c_str()); }, &message), 10021008);
    EXPECT_EQ(message, "Can't create directory, DirName = " + blocked);
    EXPECT_EQ(code_of([] { dir_create(nullptr); }), 10021003);
}

TEST_F(FileSystemTest, DirRemoveTakesFilesFoldersAndTrees)
{
    write("lone", "x");
    // dir_remove also accepts a plain file and deletes it.
    dir_remove(path("lone").c_str());
    EXPECT_FALSE(file_exist(path("lone").c_str()));

    dir_create(path("empty").c_str());
    dir_remove(path("empty").c_str());
    EXPECT_FALSE(dir_exist(path("empty").c_str()));

    dir_create(path("tree/x/y").c_str());
    write("tree/x/y/f", "1");
    write("tree/g", "2");
    dir_create(path("outside").c_str());
    write("outside/keep", "3");
    // The link sits inside the tree but leads out of it. Removal must delete the link itself;
    // following it would destroy outside/keep, which the last check looks for.
    fs::create_directory_symlink(path("outside"), path("tree/link"));
    dir_remove(path("tree").c_str());
    EXPECT_FALSE(dir_exist(path("tree").c_str()));
    EXPECT_TRUE(file_exist(path("outside/keep").c_str()));
}

TEST_F(FileSystemTest, ExistenceTests)
{
    write("f", "x");
    EXPECT_TRUE(file_exist(path("f").c_str()));
    EXPECT_FALSE(dir_exist(path("f").c_str()));
    EXPECT_TRUE(dir_exist(m_root.c_str()));
    // Each test asks for its own kind: a folder is no file and a file is no folder. Empty and null
    // names simply answer false.
    EXPECT_FALSE(file_exist(m_root.c_str()));
    EXPECT_FALSE(file_exist(""));
    EXPECT_FALSE(dir_exist(nullptr));
}

TEST_F(FileSystemTest, SizesOfFilesAndTrees)
{
    write("a", std::string(100, 'a'));
    dir_create(path("sub/deeper").c_str());
    write("sub/b", std::string(20, 'b'));
    write("sub/deeper/c", std::string(3, 'c'));
    EXPECT_EQ(file_size(path("a").c_str()), 100u);
    // 100 + 20 + 3 = 123: files at all depths are added up, and the folders themselves contribute
    // nothing.
    EXPECT_EQ(dir_size(m_root.c_str()), 123);

    // A failed file_size returns 0, the same as for an empty file, so only the record tells them
    // apart. Clearing it here makes sure the code read next comes from this call.
    ReleaseCorvelException();
    EXPECT_EQ(file_size(path("missing").c_str()), 0u);
    EXPECT_EQ(GetCorvelException()->GetCode(), 10021008);
    EXPECT_EQ(std::string(GetCorvelException()->GetMessage()), "get file=" + path("missing") + " size failed");

    dir_create(path("empty").c_str());
    // An empty folder also yields 0, but leaves 10021005 in the record, so a caller that looks
    // only at the record sees a failure.
    EXPECT_EQ(dir_size(path("empty").c_str()), 0);
    EXPECT_EQ(GetCorvelException()->GetCode(), 10021005);
    EXPECT_STREQ(GetCorvelException()->GetMessage(), "No file can be found");

    EXPECT_EQ(dir_size(""), 0);
    EXPECT_EQ(GetCorvelException()->GetCode(), 10021003);
    EXPECT_STREQ(GetCorvelException()->GetMessage(), "empty path");
}

TEST_F(FileSystemTest, DescriptorInputAndOutput)
{
    const std::string name = path("io");
    int fd = file_open(name.c_str(), kFileCreate);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(file_write(fd, "hello world", 11), 11);
    // The file is cut at the current position: after seeking to 5, "hello world" keeps only
    // "hello". Seeking to the end with origin 2 then gives 5 as the new length.
    EXPECT_EQ(file_seek(fd, 5, 0), 5);
    EXPECT_TRUE(file_set_current_end(fd));
    EXPECT_EQ(file_seek(fd, 0, 2), 5);
    EXPECT_EQ(file_seek(fd, 0, 0), 0);
    char buffer[16] = {};
    // Asking for 16 bytes with 5 left returns 5. Only the next read, which finds nothing, reports
    // the end.
    EXPECT_EQ(file_read(fd, buffer, sizeof buffer), 5);
    EXPECT_EQ(std::string(buffer, 5), "hello");

    // Unlike the system's read, which returns 0 at the end of a file, file_read returns -1 and
    // sets a code of its own. Callers must look at the code to tell the end from a real failure.
    EXPECT_EQ(file_read(fd, buffer, sizeof buffer), -1);
    EXPECT_EQ(GetCorvelException()->GetCode(), 10021016);
    EXPECT_STREQ(GetCorvelException()->GetMessage(), "End of file");

    EXPECT_EQ(file_read(fd, nullptr, 1), -1);
    EXPECT_EQ(GetCorvelException()->GetCode(), 10021003);
    file_close(fd);
    // A successful close resets the record, wiping the 10021003 left by the null buffer. Read an
    // error before closing the descriptor.
    EXPECT_EQ(GetCorvelException()->GetCode(), 0);

    fd = file_open(name.c_str(), kFileReadOnly);
    ASSERT_GE(fd, 0);
    // The descriptor is valid but was opened for reading only, and the system answers with errno
    // 9, the same number as for closing -1 below.
    EXPECT_EQ(file_write(fd, "x", 1), -1);
    EXPECT_EQ(GetCorvelException()->GetCode(), 10021013);
    EXPECT_EQ(std::string(GetCorvelException()->GetMessage()).rfind("file_write error: errno: 9 ", 0), 0u);
    file_close(fd);

    file_close(-1);
    EXPECT_EQ(std::string(GetCorvelException()->GetMessage()).rfind("file_close error: errno: 9 ", 0), 0u);
}

TEST_F(FileSystemTest, OpenAndCreateFailures)
{
    // Mode 3 is refused with a code of its own and a text without errno, unlike the failed open
    // that follows.
    EXPECT_EQ(file_open(path("x").c_str(), 3), -1);
    EXPECT_EQ(GetCorvelException()->GetCode(), 10021010);
    EXPECT_EQ(std::string(GetCorvelException()->GetMessage()), "file_open error: bad access mode, filename = " + path("x"));

    // Read-write mode opens existing files only; it does not create a missing one.
    EXPECT_EQ(file_open(path("missing").c_str(), kFileReadWrite), -1);
    EXPECT_EQ(GetCorvelException()->GetCode(), 10021013);
    EXPECT_EQ(std::string(GetCorvelException()->GetMessage()).rfind("file_open error, filename = " + path("missing") + ": errno: 2 ", 0), 0u);

    EXPECT_EQ(file_create(""), -1);
    EXPECT_EQ(GetCorvelException()->GetCode(), 10021010);
    EXPECT_STREQ(GetCorvelException()->GetMessage(), "filename can't be empty");

    EXPECT_EQ(file_create(path("no/such/dir").c_str()), -1);
    EXPECT_EQ(std::string(GetCorvelException()->GetMessage()).rfind("file_create error, filename is " + path("no/such/dir") + ": errno: 2", 0), 0u);
}

TEST_F(FileSystemTest, DeleteAndMove)
{
    write("a", "x");
    EXPECT_TRUE(move_file(path("a").c_str(), path("b").c_str()));
    EXPECT_TRUE(file_exist(path("b").c_str()));
    // "a" has just been moved away, so the source is missing. The message names the source, not
    // the destination.
    EXPECT_FALSE(move_file(path("a").c_str(), path("c").c_str()));
    EXPECT_EQ(std::string(GetCorvelException()->GetMessage()).rfind("move_file error, filename = " + path("a") + ": errno: 2", 0), 0u);
    EXPECT_TRUE(file_delete(path("b").c_str()));
    // The failed move left an error behind; the successful delete sets the record back to 0.
    EXPECT_EQ(GetCorvelException()->GetCode(), 0);
    EXPECT_FALSE(file_delete(path("b").c_str()));
    EXPECT_EQ(GetCorvelException()->GetCode(), 10021013);
}

TEST_F(FileSystemTest, CopyWholeFiles)
{
    // 31 is odd, so the low byte of i * 31 runs through all 256 values before repeating. The data
    // thus holds zero bytes and line ends, which a copy working on text would damage.
    std::string data;
    for (int i = 0; i < 10000; ++i)
        data += static_cast<char>(i * 31);
    write("src", data);
    chmod(path("src").c_str(), 0444); // a read-only source is copied all the same (as root too: see below)
    // The target comes first and the source second, in the order of strcpy. Swapping them would
    // overwrite the original.
    EXPECT_TRUE(file_copy(path("dst").c_str(), path("src").c_str()));
    EXPECT_EQ(read("dst"), data);

    write("empty", "");
    write("stale", "old contents");
    // An empty source must still empty an existing target, although there is no block to write.
    EXPECT_TRUE(file_copy(path("stale").c_str(), path("empty").c_str()));
    EXPECT_EQ(read("stale"), "");

    EXPECT_FALSE(file_copy(path("x").c_str(), path("missing").c_str()));
    // A missing source must not leave an empty target behind, so the target may be created only
    // once the source is open.
    EXPECT_FALSE(file_exist(path("x").c_str()));
    EXPECT_FALSE(file_copy(path("no/dir/x").c_str(), path("src").c_str()));
}

// The system calls with faults a test brings about; everything else goes to the system.
struct FaultyCalls
{
    // Starts as the real system calls, so each case replaces only those it wants to fail.
    FileSystemCalls calls = FileSystemCalls::system();
    std::vector<int> openFlags; // of every open, in order
    int target = -1;            // the descriptor of the second open: the copy's target
};

struct CopyFaultCase
{
    const char *name;
    // Runs after the test has installed its own open hook. A case may keep the reference it gets,
    // as the close case does, so the object must live until the copy returns.
    std::function<void(FaultyCalls &)> inject;
    bool copies; // the copy succeeds and the target holds the whole source
};

TEST_F(FileSystemTest, CopyRidesOutShortTransfersAndReportsFailedOnes)
{
    std::string data;
    // 12,411 bytes: three blocks of 4096 and a remainder, so that both full and partial blocks
    // occur with buffers of that size.
    for (int i = 0; i < 3 * 4096 + 123; ++i)
        data += static_cast<char>(i * 7);
    write("src", data);

    const CopyFaultCase cases[] = {
        {"short reads", [](FaultyCalls &f) {
             // At 7 bytes a call the source needs at least 1,773 reads. A short read must not be
             // taken for the end of the file.
             f.calls.read = [](int d, void *b, size_t n) { return ::read(d, b, std::min<size_t>(n, 7)); };
         }, true},
        {"short writes", [](FaultyCalls &f) {
             // At most 5 bytes are accepted per call, so the copy has to go on from where the last
             // write stopped. Ignoring the returned count would lose the rest of each block.
             f.calls.write = [](int d, const void *b, size_t n) { return ::write(d, b, std::min<size_t>(n, 5)); };
         }, true},
        {"interrupted read and write", [](FaultyCalls &f) {
             // The flags are held by shared pointer because the callable may be copied along with
             // the table. All copies then share one flag, and the interruption happens once.
             auto readInterrupted = std::make_shared<bool>(false);
             auto writeInterrupted = std::make_shared<bool>(false);
             f.calls.read = [readInterrupted](int d, void *b, size_t n) -> ssize_t {
                 // exchange returns the old value and stores true, so the first call fails with
                 // EINTR and later ones reach the system.
                 if (!std::exchange(*readInterrupted, true))
                     return errno = EINTR, -1;
                 return ::read(d, b, n);
             };
             f.calls.write = [writeInterrupted](int d, const void *b, size_t n) -> ssize_t {
                 if (!std::exchange(*writeInterrupted, true))
                     return errno = EINTR, -1;
                 return ::write(d, b, n);
             };
         }, true},
        {"read fails midway", [](FaultyCalls &f) {
             auto reads = std::make_shared<int>(0);
             f.calls.read = [reads](int d, void *b, size_t n) -> ssize_t {
                 // The first read delivers data and the second fails, so part of the target may
                 // already be written when the error arrives. The copy must still report failure.
                 if (++*reads == 2)
                     return errno = EIO, -1;
                 return ::read(d, b, n);
             };
         }, false},
        {"disk full", [](FaultyCalls &f) {
             f.calls.write = [](int, const void *, size_t) -> ssize_t { return errno = ENOSPC, -1; };
         }, false},
        {"write makes no progress", [](FaultyCalls &f) {
             // A write that returns 0 sets no error, and a loop that merely retries the remainder
             // would never end.
             f.calls.write = [](int, const void *, size_t) -> ssize_t { return 0; };
         }, false},
        {"closing the target fails", [](FaultyCalls &f) {
             // Some systems report a failed write only when the file is closed, so the result of
             // closing the target counts. The descriptor is really closed first, so the test leaks
             // none, and the source's close keeps its true result.
             f.calls.close = [&f](int d) {
                 const int result = ::close(d);
                 return d == f.target ? (errno = EIO, -1) : result;
             };
         }, false},
    };
    for (const CopyFaultCase &c : cases) {
        SCOPED_TRACE(c.name);
        FaultyCalls faulty;
        faulty.calls.open = [&faulty](const char *name, int flags, mode_t mode) {
            faulty.openFlags.push_back(flags);
            const int descriptor = ::open(name, flags, mode);
            // The first open is the source and the second the target. The close case relies on
            // this order to pick its descriptor.
            if (faulty.openFlags.size() == 2)
                faulty.target = descriptor;
            return descriptor;
        };
        c.inject(faulty);
        ::unlink(path("dst").c_str());
        // The previous case's target was deleted just before, so a copy that writes nothing cannot
        // pass on old contents.
        EXPECT_EQ(file_copy(path("dst").c_str(), path("src").c_str(), faulty.calls), c.copies);
        if (c.copies) {
            EXPECT_EQ(read("dst"), data);
        }
        EXPECT_EQ(read("src"), data);
        // The source is only ever read: a copy of a read-only file works for any user.
        ASSERT_EQ(faulty.openFlags.size(), 2u);
        // O_ACCMODE strips flags such as O_CREAT and leaves only the access mode to compare.
        EXPECT_EQ(faulty.openFlags[0] & O_ACCMODE, O_RDONLY);
        EXPECT_EQ(faulty.openFlags[1] & O_ACCMODE, O_WRONLY);
    }
}

TEST_F(FileSystemTest, UniqueNamesRunningOutRaise)
{
    FileSystemCalls everyNameTaken = FileSystemCalls::system();
    std::set<std::string> asked;
    // Claims that each name is taken and notes it, so the search runs to its limit without
    // creating thousands of files.
    everyNameTaken.nameTaken = [&asked](const std::string &name) {
        asked.insert(name);
        return true;
    };
    std::string message;
    EXPECT_EQ(code_of([&] { unique_file_name(path("a.txt"), everyNameTaken); }, &message), 10021008);
    EXPECT_EQ(message.rfind("No unique file name left, path = " + path("a.txt"), 0), 0u) << message;
    // The suffixes run from 0 to 39999. The check on 40000 pins the upper end, which is exclusive.
    EXPECT_TRUE(asked.count(path("a_0.txt")));
    EXPECT_TRUE(asked.count(path("a_39999.txt")));
    EXPECT_FALSE(asked.count(path("a_40000.txt")));

    // The last name before the limit is still handed out.
    FileSystemCalls lastNameFree = FileSystemCalls::system();
    lastNameFree.nameTaken = [this](const std::string &name) { return name != path("a_39999.txt"); };
    EXPECT_EQ(unique_file_name(path("a.txt"), lastNameFree), path("a_39999.txt"));
}

TEST_F(FileSystemTest, CopyOntoItselfIsRefusedAndLosesNothing)
{
    write("self", "precious");
    // Opening the target for writing with truncation would empty the source before the first read,
    // so the copy must notice that both are one file.
    EXPECT_FALSE(file_copy(path("self").c_str(), path("self").c_str()));
    // A hard link has a different path but is the same file, so comparing path strings, even
    // resolved ones, would not catch it.
    fs::create_hard_link(path("self"), path("alias"));
    EXPECT_FALSE(file_copy(path("alias").c_str(), path("self").c_str()));
    EXPECT_FALSE(file_copy((m_root + "/./self").c_str(), path("self").c_str()));
    EXPECT_EQ(read("self"), "precious");
}

TEST_F(FileSystemTest, ExpandPathResolvesAndAllowsMissingLastComponent)
{
    dir_create(path("d/e").c_str());
    fs::create_directory_symlink(path("d"), path("ln"));
    EXPECT_EQ(expand_path(path("d/./e/../e")), path("d/e"));
    EXPECT_EQ(expand_path(path("ln/e")), path("d/e"));
    EXPECT_EQ(expand_path(path("d/new.txt")), path("d/new.txt"));
    // A trailing slash in the input is kept.
    EXPECT_EQ(expand_path(path("d/e/")), path("d/e/"));
    // Each of the six levels adds 201 characters, 1,206 in all, while 200 per name stays within
    // the usual limit of 255. None of them exists, so several missing levels are accepted, not
    // just the last.
    std::string deep = m_root;
    for (char c : std::string("uvwxyz"))
        deep += "/" + std::string(200, c);
    EXPECT_EQ(expand_path(deep), deep); // longer than 1024 bytes, kept whole
    std::string message;
    EXPECT_EQ(code_of([] { expand_path(""); }, &message), 10021008);
    EXPECT_EQ(message, "Can't expand path, path = ");
}

TEST_F(FileSystemTest, PathPieces)
{
    EXPECT_EQ(include_trailing_slash(""), "/");
    EXPECT_EQ(include_trailing_slash("a\\"), "a/");
    EXPECT_EQ(include_trailing_slash("a/"), "a/");
    EXPECT_EQ(include_trailing_slash("a"), "a/");
    // The dot belongs to the folder "a.b", not to the file. A backslash counts as a separator too,
    // as the third check shows.
    EXPECT_EQ(extract_file_ext("/a.b/c"), "");
    EXPECT_EQ(extract_file_ext("x.tar.gz"), ".gz");
    EXPECT_EQ(extract_file_ext("a.b\\c"), "");
    // Without an extension to replace, the new one is appended; the dot in the folder name stays
    // untouched.
    EXPECT_EQ(change_file_ext("/a.b/c", ".txt"), "/a.b/c.txt");
    EXPECT_EQ(change_file_ext("/d/a.log", ".txt"), "/d/a.txt");
    EXPECT_EQ(change_file_ext("/d/a.log", ""), "/d/a");
    std::string appended = "/base";
    append_path(appended, "name", true);
    EXPECT_EQ(appended, "/base/name/");
    // The path already ends in a slash, and no second one is added.
    append_path(appended, "leaf");
    EXPECT_EQ(appended, "/base/name/leaf");
    EXPECT_EQ(extract_file_path(path("d/f.txt")), path("d/"));
    EXPECT_EQ(extract_file_name(path("d/f.txt")), "f.txt");
    // An empty path gives an empty name and records 10021008 instead of raising.
    EXPECT_EQ(extract_file_name(""), "");
    EXPECT_EQ(GetCorvelException()->GetCode(), 10021008);
}

TEST_F(FileSystemTest, UniqueFileNameCountsUpBeforeTheExtension)
{
    const std::string target = path("a.txt");
    EXPECT_EQ(unique_file_name(target), target);
    write("a.txt", "");
    EXPECT_EQ(unique_file_name(target), path("a_0.txt"));
    write("a_0.txt", "");
    // A folder occupies a name just as a file does, so the count moves on to 2.
    dir_create(path("a_1.txt").c_str());
    EXPECT_EQ(unique_file_name(target), path("a_2.txt"));
    // Finding a free name means asking for files that do not exist; those misses must not remain
    // in the record as errors.
    EXPECT_EQ(GetCorvelException()->GetCode(), 0);
}

TEST_F(FileSystemTest, TemporaryFilesAreCreatedAtomically)
{
    // The file exists once its name is returned, so a second call cannot be given the same name.
    const std::string first = temp_file_name(m_root, ".tmp");
    const std::string second = temp_file_name(m_root, ".tmp");
    EXPECT_NE(first, second);
    EXPECT_TRUE(file_exist(first.c_str()));
    EXPECT_EQ(fs::path(first).filename().string().rfind("tmpf", 0), 0u);
    EXPECT_EQ(extract_file_ext(first), ".tmp");
    EXPECT_EQ(extract_file_path(first), m_root + "/");
    EXPECT_EQ(code_of([&] { temp_file_name(path("missing"), ""); }), 10021008);
}

TEST_F(FileSystemTest, TmpFileDeletesOnlyWhenAsked)
{
    std::string kept, dropped;
    {
        // A folder and an extension are passed here, whereas the two literals further down are an
        // extension and a base name. The end of the block runs the destructor, which deletes the
        // file only after SetAutoDelete.
        CTmpFile file(m_root, std::string(".dat"));
        kept = file.GetPath();
    }
    {
        CTmpFile file(m_root, std::string(".dat"));
        file.SetAutoDelete(1);
        dropped = file.GetPath();
    }
    EXPECT_TRUE(file_exist(kept.c_str()));
    EXPECT_FALSE(file_exist(dropped.c_str()));

    // The named form takes no folder, so TMPDIR directs it into the test's root.
    setenv("TMPDIR", m_root.c_str(), 1);
    CTmpFile named(".log", "report");
    EXPECT_EQ(named.GetPath(), m_root + "/report.log");
    // The one match is the kept file from the first block.
    EXPECT_EQ(walk(m_root, "tmpf*").size(), 1u); // no placeholder left behind
}
