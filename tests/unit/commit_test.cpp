// Replacing a set of files as a whole, without MPI: a process cut short at
// every point of the commit (before the record, after it, after each rename)
// leaves the old set or the committed new one, whole, once the next start has
// settled it; a commit record that does not describe the files beside it is
// not obeyed, and nothing it names is lost.  One file put in place whole
// leaves the old file (or none) or the new one at every point.
//
// The files are small text files; a file's identity is its text ("step S
// run R"), a file holding "cut" cannot be read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "io/commit.hpp"

namespace fs = std::filesystem;
using io::commit::Settled;

namespace {

const char* const names[] = {"u1.nc", "wc.nc", "rerun.nc"};

std::string read(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}
void write(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}
std::string id_text(int step, const char* run) {
    return "step " + std::to_string(step) + " run " + run;
}

std::optional<io::SetId> identify(const std::string& path) {
    std::istringstream in(read(path));
    io::SetId id;
    std::string w1, w2;
    if (!(in >> w1 >> id.step >> w2 >> id.run) || w1 != "step" || w2 != "run")
        return std::nullopt;
    id.known = true;
    return id;
}

class Commit : public ::testing::Test {
protected:
    void SetUp() override {
        char buf[] = "/tmp/ocean-commit-XXXXXX";
        ASSERT_NE(mkdtemp(buf), nullptr);
        dir = buf;
        set.dir = dir.string();
        for (const char* n : names) set.files.push_back((dir / n).string());
        set.record = (dir / "rerun.commit").string();
    }
    void TearDown() override { fs::remove_all(dir); }

    // The old set of step 2 in place, the new one of step 4 as temporaries.
    void old_and_new() {
        for (const auto& f : set.files) {
            write(f, id_text(2, "A"));
            write(io::commit::temporary(f), id_text(4, "B"));
        }
    }
    // name -> text of every file under the directory
    std::map<std::string, std::string> files() const {
        std::map<std::string, std::string> m;
        for (const auto& e : fs::recursive_directory_iterator(dir))
            if (e.is_regular_file()) m[fs::relative(e.path(), dir).string()] = read(e.path());
        return m;
    }
    // The one text every file in place holds; "" when they differ.
    std::string set_text() const {
        const std::string t = read(set.files.front());
        for (const auto& f : set.files)
            if (read(f) != t) return "";
        return t;
    }

    fs::path dir;
    io::commit::Set set;
};

int crash_point = -1;
void crash_at(int point) {
    if (point == crash_point) _exit(0);  // no clean-up of any kind: a kill
}

TEST_F(Commit, CutShortAtEveryPointLeavesOneWholeSet) {
    const int nfiles = static_cast<int>(std::size(names));
    // -1: not cut short; 0 before the record; 1 after it; 2 + n after rename n
    for (int point = -1; point < 2 + nfiles; ++point) {
        SCOPED_TRACE("cut short at point " + std::to_string(point));
        fs::remove_all(dir);
        fs::create_directory(dir);
        old_and_new();
        std::fflush(nullptr);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            crash_point = point;
            std::string why;
            _exit(io::commit::install(set, 4, "B", why, crash_at) == 1 ? 0 : 3);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

        const Settled s = io::commit::settle(set, identify, true);
        EXPECT_EQ(s.fault, "");
        const bool committed = point != 0;
        EXPECT_EQ(set_text(), id_text(committed ? 4 : 2, committed ? "B" : "A"));
        if (point == -1) {
            EXPECT_EQ(s.kind, Settled::clean);
        } else if (point == 0) {
            EXPECT_EQ(s.kind, Settled::removed);
            EXPECT_EQ(s.count, nfiles);
        } else {
            EXPECT_EQ(s.kind, Settled::completed);
            EXPECT_EQ(s.step, 4);
            EXPECT_EQ(s.count, point == 1 ? nfiles : nfiles - (point - 1));
        }
        // nothing left but the set itself
        EXPECT_EQ(files().size(), std::size(names));
    }
}

// What the record, the temporaries and the set in place were, and what the
// settling must do with them.
struct Found {
    const char* what;
    const char* record;     // nullptr: no record
    const char* temp[3];    // text of each temporary; nullptr: none
    const char* in_place;   // text of every file in place (nullptr: the old set of step 2)
    bool record_tmp;        // a record's temporary left beside them
    Settled::Kind kind;
    int count;
    const char* words;      // in found (set aside) or fault
};

TEST_F(Commit, ARecordIsObeyedOnlyWhenItDescribesTheFilesBesideIt) {
    const std::string s4 = id_text(4, "B"), s2 = id_text(2, "A");
    const char* n4 = s4.c_str();
    const Found rows[] = {
        {"an empty record beside whole temporaries and one cut short", "", {n4, "cut", n4},
         nullptr, false, Settled::set_aside, 4, "rerun.commit is empty"},
        {"a record of another step", "step 2\nrun A\n", {n4, n4, n4}, nullptr, false,
         Settled::set_aside, 4, "holds step 4 of the run \"B\""},
        {"a record with more than its two lines", "step 4\nrun B\nstep 5\n", {n4, n4, n4},
         nullptr, false, Settled::set_aside, 4, "is not a commit record"},
        {"a record whose step is not a number", "step four\nrun B\n", {n4, n4, n4}, nullptr,
         false, Settled::set_aside, 4, "is not a commit record"},
        {"one temporary of another run", "step 4\nrun B\n", {n4, "step 4 run C", n4}, nullptr,
         false, Settled::set_aside, 4, "holds step 4 of the run \"C\""},
        {"the record's temporary left with the temporaries", nullptr, {n4, n4, nullptr},
         nullptr, true, Settled::removed, 3, ""},
        {"a record not obeyed beside a set in place that is not whole", "", {n4, n4, n4},
         "mixed", false, Settled::clean, 0, "nothing in"},
        {"temporaries without a record beside a set that is not whole", nullptr, {n4, n4, n4},
         "mixed", false, Settled::clean, 0, "u1.nc holds step 4"},
    };
    for (const Found& r : rows) {
        SCOPED_TRACE(r.what);
        fs::remove_all(dir);
        fs::create_directory(dir);
        for (int n = 0; n < 3; ++n) {
            const bool mixed = r.in_place && std::string(r.in_place) == "mixed";
            write(set.files[n], mixed && n == 0 ? s4 : s2);
            if (r.temp[n]) write(io::commit::temporary(set.files[n]), r.temp[n]);
        }
        if (r.record) write(set.record, r.record);
        if (r.record_tmp) write(io::commit::temporary(set.record), "step 4\n");
        const auto before = files();

        const Settled s = io::commit::settle(set, identify, true);
        const bool refused = r.kind == Settled::clean;
        EXPECT_EQ(s.kind, r.kind);
        EXPECT_EQ(s.count, r.count);
        if (refused) {
            EXPECT_NE(s.fault.find(r.words), std::string::npos) << s.fault;
            EXPECT_EQ(files(), before) << "a refusal renames and removes nothing";
            continue;
        }
        EXPECT_EQ(s.fault, "");
        EXPECT_EQ(set_text(), s2) << "the old set is kept";
        if (r.kind == Settled::set_aside) {
            EXPECT_NE(s.found.find(r.words), std::string::npos) << s.found;
            EXPECT_EQ(s.aside, (dir / "uncommitted.1").string());
            // every file the record named is kept, under the aside directory
            std::map<std::string, std::string> kept;
            for (const auto& [name, text] : before)
                if (name.find(".tmp") != std::string::npos || name == "rerun.commit")
                    kept["uncommitted.1/" + name] = text;
            for (const char* n : names) kept[n] = s2;
            EXPECT_EQ(files(), kept);
        } else {
            EXPECT_EQ(files().size(), std::size(names)) << "the temporaries removed";
        }
    }
}

TEST_F(Commit, ASecondRecordNotObeyedGoesAsideBesideTheFirst) {
    for (int round = 1; round <= 2; ++round) {
        old_and_new();
        write(set.record, "");
        const Settled s = io::commit::settle(set, identify, false);
        EXPECT_EQ(s.kind, Settled::set_aside);
        EXPECT_EQ(s.aside, (dir / ("uncommitted." + std::to_string(round))).string());
        EXPECT_EQ(read(dir / ("uncommitted." + std::to_string(round)) / "wc.nc.tmp"),
                  id_text(4, "B"));
    }
}

TEST_F(Commit, OneFileCutShortAtEveryPointIsTheOldOrTheNew) {
    const std::string path = set.files.front(), tmp = io::commit::temporary(path);
    for (const bool old_file : {true, false})
        // -1: not cut short; 0 flushed, before the rename; 1 after it
        for (int point = -1; point <= 1; ++point) {
            SCOPED_TRACE(std::string(old_file ? "over an old file" : "no old file") +
                         ", cut short at point " + std::to_string(point));
            fs::remove_all(dir);
            fs::create_directory(dir);
            if (old_file) write(path, "old");
            write(tmp, "new");
            std::fflush(nullptr);
            const pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                crash_point = point;
                std::string why;
                _exit(io::commit::put_in_place(path, why, crash_at) ? 0 : 3);
            }
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            const bool renamed = point != 0;
            if (renamed || old_file)
                EXPECT_EQ(read(path), renamed ? "new" : "old");
            else
                EXPECT_FALSE(fs::exists(path));
            // what is left is a temporary, which the next start removes
            EXPECT_EQ(fs::exists(tmp), !renamed);
            EXPECT_EQ(io::commit::remove_temporary(path), !renamed);
            EXPECT_FALSE(fs::exists(tmp));
        }
}

TEST_F(Commit, WhatStandsInTheWayOfAFile) {
    const fs::path p = dir / "f.nc";
    EXPECT_EQ(io::commit::in_the_way(p.string(), false), "");  // nothing there
    write(p, "x");
    EXPECT_EQ(io::commit::in_the_way(p.string(), false), "");
    fs::remove(p);
    fs::create_directory(p);
    EXPECT_EQ(io::commit::in_the_way(p.string(), true), p.string() + " is a directory");
    fs::remove(p);
    ASSERT_EQ(mkfifo(p.c_str(), 0644), 0);
    EXPECT_EQ(io::commit::in_the_way(p.string(), true), p.string() + " is not a regular file");
    fs::remove(p);
    fs::create_symlink(dir / "elsewhere", p);
    EXPECT_EQ(io::commit::in_the_way(p.string(), true), "") << "a rename replaces a link";
    EXPECT_EQ(io::commit::in_the_way(p.string(), false), p.string() + " is not a regular file");
    std::string why;
    write(dir / "g.nc", "old");
    EXPECT_FALSE(io::commit::put_in_place((dir / "g.nc").string(), why));
    EXPECT_NE(why.find("cannot flush " + (dir / "g.nc.tmp").string()), std::string::npos) << why;
    EXPECT_EQ(read(dir / "g.nc"), "old");
}

TEST(CommitRecord, ReadBackOnlyWhenWhole) {
    const struct {
        const char* text;
        bool ok;
    } rows[] = {
        {"step 4\nrun 2026-12-16T18:00:00.000001Z host 77\n", true},
        {"step -1\nrun x\n", true},
        {"", false},
        {"step 4\n", false},
        {"step 4\nrun x", false},
        {"step 4\nrun \n", false},
        {"step 04\nrun x\n", false},
        {"step 4x\nrun x\n", false},
        {"step 99999999999\nrun x\n", false},
        {"step 4\nrun x\n\n", false},
    };
    char buf[] = "/tmp/ocean-record-XXXXXX";
    ASSERT_NE(mkdtemp(buf), nullptr);
    const fs::path p = fs::path(buf) / "rerun.commit";
    for (const auto& r : rows) {
        write(p, r.text);
        io::SetId id;
        EXPECT_EQ(io::commit::read_record(p.string(), id), r.ok) << r.text;
        if (r.ok) {
            EXPECT_EQ(io::commit::record_text(id.step, id.run), r.text);
        }
    }
    io::SetId none;
    EXPECT_FALSE(io::commit::read_record((fs::path(buf) / "none").string(), none));
    fs::remove_all(buf);
}

}  // namespace
