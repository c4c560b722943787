// The chooser's listing of one folder and the last-folder files, on real
// temporary folders.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>

#include "support.h"
#include "ui/ui.h"

using namespace sorvane;

namespace {

void touch(const std::string &path, const std::string &text = "") {
    std::ofstream(path, std::ios::binary) << text;
}

void makeFolder(const std::string &path) {
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path;
}

void makeLink(const std::string &target, const std::string &path) {
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0) << path;
}

std::string describe(const std::vector<FileEntry> &entries) {
    std::string text;
    for (const FileEntry &e : entries) text += (e.isFolder ? "[" + e.name + "] " : e.name + " ");
    return text;
}

// Points HOME somewhere (or unsets it) for one test and restores it after.
struct HomeOverride {
    explicit HomeOverride(const std::optional<std::string> &home) {
        if (const char *old = std::getenv("HOME")) saved = old;
        if (home)
            setenv("HOME", home->c_str(), 1);
        else
            unsetenv("HOME");
    }
    ~HomeOverride() {
        if (saved)
            setenv("HOME", saved->c_str(), 1);
        else
            unsetenv("HOME");
    }
    std::optional<std::string> saved;
};

}  // namespace

TEST(Listing, FoldersFirstThenRecordsInCaseInsensitiveOrder) {
    TempDir dir;
    for (const char *name : {"line1.SG2", "A.dat", "notes.txt", "B.Dat", ".dat", "dat", "x.sg", "sg2",
                             "z.sg2", "\xc3\xa9.sg2", ".hidden.sg2", "shot.sg2.bak"})
        touch(dir.file(name));
    for (const char *name : {"raw", "Archive", "shot.sg2", ".git", "empty"}) makeFolder(dir.file(name));
    touch(dir.file("raw/inner.sg2"));
    makeLink(dir.path + "/raw", dir.file("linkToFolder"));
    makeLink(dir.file("z.sg2"), dir.file("linkToRecord.sg2"));
    makeLink(dir.file("missing.sg2"), dir.file("broken.sg2"));
    makeLink(dir.file("nowhere"), dir.file("brokenFolder"));
    ASSERT_EQ(mkfifo(dir.file("pipe.sg2").c_str(), 0600), 0);

    // Bytes above 127 stay as they are and sort after ASCII letters.
    EXPECT_EQ(describe(listDataDirectory(dir.path)),
              "[.git] [Archive] [empty] [linkToFolder] [raw] [shot.sg2] "
              ".dat .hidden.sg2 A.dat B.Dat line1.SG2 linkToRecord.sg2 z.sg2 \xc3\xa9.sg2 ");
    // A trailing slash gives double-slash paths, which still work.
    EXPECT_EQ(describe(listDataDirectory(dir.path + "/raw/")), "inner.sg2 ");
    EXPECT_TRUE(listDataDirectory(dir.file("empty")).empty());
}

TEST(Listing, RootFormsSingleSlashPaths) {
    // "/tmp" and "/usr" are found as folders only when the paths are right.
    std::vector<FileEntry> entries = listDataDirectory("/");
    bool tmp = false;
    for (const FileEntry &e : entries) {
        EXPECT_TRUE(e.isFolder || e.name.size() > 4) << e.name;
        tmp = tmp || (e.name == "tmp" && e.isFolder);
        EXPECT_NE(e.name, ".");
        EXPECT_NE(e.name, "..");
    }
    EXPECT_TRUE(tmp) << describe(entries);
}

TEST(Listing, MissingOrUnreadableFolderRaisesItsName) {
    TempDir dir;
    const std::string missing = dir.file("gone/deeper");
    try {
        listDataDirectory(missing);
        FAIL() << "no error for " << missing;
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), ("Cannot open folder: " + missing).c_str());
    }
    touch(dir.file("file.sg2"));
    EXPECT_THROW(listDataDirectory(dir.file("file.sg2")), std::runtime_error);
}

TEST(Listing, SmallHelpers) {
    TempDir dir;
    touch(dir.file("f"));
    makeLink(dir.path, dir.file("l"));
    EXPECT_TRUE(isDirectory(dir.path));
    EXPECT_TRUE(isDirectory(dir.file("l")));
    EXPECT_FALSE(isDirectory(dir.file("f")));
    EXPECT_FALSE(isDirectory(dir.file("nothing")));
    {
        HomeOverride home(std::string(""));
        EXPECT_EQ(homeDirectory(), "");
    }
    HomeOverride home(std::nullopt);
    EXPECT_EQ(homeDirectory(), ".");
}

TEST(LastFolder, OwnFileThenFallBackThenHome) {
    TempDir home, a, b;
    makeFolder(a.file("with space "));
    touch(a.file("plain"));
    struct Case {
        const char *what;
        std::optional<std::string> own, other;  // file contents; nullopt: no file
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"own file wins", a.path + "\nrest", b.path, a.path},
        {"fall-back file", std::nullopt, b.path + "\n", b.path},
        {"own names no folder", a.file("nothing"), b.path, b.path},
        {"own is empty", std::string(""), b.path, b.path},
        {"trailing carriage return", a.path + "\r\n", b.path, b.path},
        {"trailing space", a.path + " ", b.path + " ", home.path},
        {"trailing space, folder exists", a.file("with space "), b.path, a.file("with space ")},
        {"leading line feed", "\n" + a.path, b.path, b.path},
        {"names a file", a.file("plain"), std::nullopt, home.path},
        {"no files", std::nullopt, std::nullopt, home.path},
    };
    HomeOverride override(home.path);
    for (const Case &c : cases) {
        unlink(home.file(".sorvane_lastdir").c_str());
        unlink(home.file(".quorrin_lastdir").c_str());
        if (c.own) touch(home.file(".sorvane_lastdir"), *c.own);
        if (c.other) touch(home.file(".quorrin_lastdir"), *c.other);
        EXPECT_EQ(readLastFolder(), c.expected) << c.what;
    }
}

TEST(LastFolder, WithoutHomeTheWorkingFolderIsHome) {
    TempDir work, target;
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(work.path.c_str()), 0);
    HomeOverride home(std::nullopt);
    EXPECT_EQ(readLastFolder(), ".");
    touch(work.file(".quorrin_lastdir"), target.path);
    EXPECT_EQ(readLastFolder(), target.path);
    writeLastFolder("/data/shots/a.sg2");
    EXPECT_EQ(readFile(work.file(".sorvane_lastdir")), "/data/shots\n");
    EXPECT_EQ(chdir(old), 0);
}

TEST(LastFolder, WritesTheFolderOfTheChosenFileToTheOwnFileOnly) {
    TempDir home;
    HomeOverride override(home.path);
    touch(home.file(".quorrin_lastdir"), "/old\n");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/data/shots/line 1.sg2", "/data/shots\n"},
        {"/a.sg2", "/\n"},
        {"a.sg2", ".\n"},
        {"rel/dir/a.dat", "rel/dir\n"},
        {"/data//x.sg2", "/data/\n"},
    };
    for (const auto &[chosen, expected] : cases) {
        touch(home.file(".sorvane_lastdir"), "a much longer previous content that must go\nsecond\n");
        writeLastFolder(chosen);
        EXPECT_EQ(readFile(home.file(".sorvane_lastdir")), expected) << chosen;
    }
    EXPECT_EQ(readFile(home.file(".quorrin_lastdir")), "/old\n");

    // A home that cannot be written to is not an error.
    HomeOverride missing(home.file("no/such/home"));
    EXPECT_NO_THROW(writeLastFolder("/data/x.sg2"));
}
