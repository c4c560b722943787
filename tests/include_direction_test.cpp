// The includes between the program's folders run one way: a folder includes
// only itself and the folders below it. Four chains meet:
//   base < seg2 < analysis < qc < render < figure < line < app
//   render < ui < viewer < app
//   analysis < inversion < figure
//   render < composite < figure
// so ui/ and viewer/ (X11) and figure/ and line/ (cairo) never see each other,
// and nothing includes app/. tools/, tests/, bench/ and fuzz/ sit above all of
// them and may include anything; the program's folders never include those.
// A folder named here that does not exist yet is simply not scanned.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support.h"

namespace fs = std::filesystem;

namespace {

const std::vector<std::vector<std::string>> chains = {
    {"base", "seg2", "analysis", "qc", "render", "figure", "line", "app"},
    {"render", "ui", "viewer", "app"},
    {"analysis", "inversion", "figure"},
    {"render", "composite", "figure"},
};
const std::set<std::string> anythingGoes = {"tools", "tests", "bench", "fuzz"};

// Every layered folder with the set of folders it may include (itself too).
std::map<std::string, std::set<std::string>> allowedIncludes() {
    std::map<std::string, std::set<std::string>> below;
    bool grew = true;
    for (const auto &chain : chains)
        for (size_t i = 0; i < chain.size(); ++i) {
            below[chain[i]].insert(chain[i]);
            if (i > 0) below[chain[i]].insert(chain[i - 1]);
        }
    while (grew) {  // transitive closure; the table is tiny
        grew = false;
        for (auto &entry : below) {
            std::set<std::string> reach = entry.second;
            for (const auto &lower : entry.second)
                reach.insert(below[lower].begin(), below[lower].end());
            if (reach.size() != entry.second.size()) {
                entry.second = reach;
                grew = true;
            }
        }
    }
    return below;
}

bool isXFolder(const std::string &folder) {
    return folder == "ui" || folder == "viewer";
}

std::string ruleBroken(const std::string &from, const std::string &to) {
    if (anythingGoes.count(to))
        return "the program's folders never include tools/, tests/, bench/ or fuzz/";
    if (to == "app") return "nothing includes app/ but app/ itself";
    if (isXFolder(to) && !isXFolder(from))
        return "X-free folders never include the X folders ui/ and viewer/";
    if (isXFolder(from)) return "ui/ and viewer/ stand beside figure/ and line/, above render/ only";
    return "lower folders never include higher ones: "
           "base < seg2 < analysis < qc < render < figure < line < app";
}

// The folder an include names, relative to the source root: the first part of
// its path, or, for "./" and "../" paths, of the path resolved from the file.
std::string includedFolder(const std::string &fileFolder, const std::string &included) {
    fs::path path(included);
    if (included.rfind("./", 0) == 0 || included.rfind("../", 0) == 0)
        path = (fs::path(fileFolder) / path).lexically_normal();
    if (std::distance(path.begin(), path.end()) < 2) return "";  // "version.h", "draw.h"
    return path.begin()->string();
}

bool isSource(const fs::path &path) {
    const std::string extension = path.extension().string();
    return extension == ".cpp" || extension == ".h" || extension == ".hpp" || extension == ".cc";
}

// One line per include against the direction: "file:line: #include ...: rule".
std::vector<std::string> directionViolations(const fs::path &root) {
    const auto allowed = allowedIncludes();
    const std::regex includeLine(R"(^\s*#\s*include\s*["<]([^">]+)[">])");
    std::vector<std::string> found;
    for (const auto &[folder, mayInclude] : allowed) {
        if (!fs::is_directory(root / folder)) continue;
        std::vector<fs::path> files;
        for (const auto &entry : fs::recursive_directory_iterator(root / folder))
            if (entry.is_regular_file() && isSource(entry.path())) files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        for (const auto &file : files) {
            const std::string name = file.lexically_relative(root).string();
            std::ifstream in(file);
            std::string text;
            std::smatch match;
            for (int number = 1; std::getline(in, text); ++number) {
                if (!std::regex_search(text, match, includeLine)) continue;
                const std::string target = includedFolder(fs::path(name).parent_path().string(),
                                                          match[1].str());
                const bool ours = allowed.count(target) || anythingGoes.count(target);
                std::string rule;
                if (ours && !mayInclude.count(target))
                    rule = folder + "/ may not include " + target + "/ (" + ruleBroken(folder, target) +
                           ")";
                else if (!ours && !target.empty() && fs::is_directory(root / target))
                    rule = "folder " + target + "/ has no place in the include direction";
                if (!rule.empty())
                    found.push_back(name + ":" + std::to_string(number) + ": #include \"" +
                                    match[1].str() + "\": " + rule);
            }
        }
    }
    return found;
}

// The subdirectories the top CMakeLists.txt builds that hold the program's code
// but are missing from the table.
std::vector<std::string> unplacedFolders(const fs::path &root) {
    const auto allowed = allowedIncludes();
    const std::regex subdirectory(R"(^\s*add_subdirectory\(\s*([A-Za-z0-9_]+))");
    std::ifstream in(root / "CMakeLists.txt");
    std::vector<std::string> found;
    std::string text;
    std::smatch match;
    while (std::getline(in, text)) {
        if (!std::regex_search(text, match, subdirectory)) continue;
        const std::string folder = match[1].str();
        if (folder == "desktop" || allowed.count(folder) || anythingGoes.count(folder)) continue;
        found.push_back(folder);
    }
    return found;
}

TEST(IncludeDirection, TheSourceTreeFollowsIt) {
    const fs::path root = SORVANE_SOURCE_DIR;
    ASSERT_TRUE(fs::exists(root / "CMakeLists.txt")) << root;
    for (const auto &violation : directionViolations(root)) ADD_FAILURE() << violation;
    for (const auto &folder : unplacedFolders(root))
        ADD_FAILURE() << "CMakeLists.txt builds " << folder
                      << "/, which has no place in the include direction of " << __FILE__;
}

// The checker itself, on small trees: each include it must refuse or accept.
TEST(IncludeDirection, RefusesIncludesAgainstIt) {
    struct Case {
        std::string file, line;
        std::string expected;  // "" when the include is allowed
    };
    const std::vector<Case> cases = {
        {"analysis/transform.cpp", "#include \"viewer/viewer.h\"",
         "analysis/transform.cpp:2: #include \"viewer/viewer.h\": analysis/ may not include viewer/ "
         "(X-free folders never include the X folders ui/ and viewer/)"},
        {"figure/draw.cpp", "  #  include \"ui/ui.h\"", "figure/ may not include ui/"},
        {"line/run.cpp", "#include \"app/app.h\"", "(nothing includes app/ but app/ itself)"},
        {"base/format.h", "#include \"seg2/seg2.h\"", "base/ may not include seg2/ (lower folders"},
        {"qc/checks.cpp", "#include \"render/render.h\"", "qc/ may not include render/"},
        {"ui/chooser.cpp", "#include \"figure/figure.h\"", "(ui/ and viewer/ stand beside figure/"},
        {"viewer/raster.cpp", "#include <line/line.h>", "viewer/ may not include line/"},
        {"seg2/reader.cpp", "#include \"../analysis/analysis.h\"", "seg2/ may not include analysis/"},
        {"render/image.cpp", "#include \"tools/seg2write.h\"",
         "(the program's folders never include tools/"},
        {"analysis/curve.cpp", "#include \"survey/model.h\"", "folder survey/ has no place"},
        {"viewer/viewer.cpp", "#include \"ui/ui.h\"", ""},
        {"line/run.cpp", "#include \"figure/figure.h\"", ""},
        {"qc/checks.cpp", "#include \"base/base.h\"", ""},
        {"app/main.cpp", "#include \"viewer/viewer.h\"", ""},
        {"figure/figure.cpp", "#include \"version.h\"", ""},
        {"figure/draw.cpp", "#include <X11/Xlib.h>", ""},
        {"analysis/x.cpp", "// #include is named in a comment: \"viewer/viewer.h\"", ""},
        {"tests/any_test.cpp", "#include \"app/app.h\"", ""},
        {"tools/screenshot.cpp", "#include \"viewer/viewer.h\"", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file + ": " + c.line);
        TempDir dir;
        const fs::path root = dir.path;
        fs::create_directories(root / "survey");
        fs::create_directories((root / c.file).parent_path());
        std::ofstream(root / c.file) << "// one file\n" << c.line << "\n";
        const auto found = directionViolations(root);
        if (c.expected.empty()) {
            EXPECT_TRUE(found.empty()) << found.front();
        } else {
            ASSERT_EQ(found.size(), 1u);
            EXPECT_EQ(found[0].rfind(c.file + ":2: ", 0), 0u) << found[0];
            EXPECT_NE(found[0].find(c.expected), std::string::npos) << found[0];
        }
    }
}

TEST(IncludeDirection, NamesBuiltFoldersMissingFromTheTable) {
    TempDir dir;
    std::ofstream(dir.file("CMakeLists.txt")) << "add_subdirectory(seg2)\nadd_subdirectory(qc)\n"
                                              << "add_subdirectory(desktop)\nadd_subdirectory(tests)\n"
                                              << "  add_subdirectory(survey)\n";
    EXPECT_EQ(unplacedFolders(dir.path), std::vector<std::string>{"survey"});
}

}  // namespace
