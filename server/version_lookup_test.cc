#include "server/version_lookup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "library/json_value.h"
#include "testing/run_server.h"

namespace mivo::server {
namespace {

namespace fs = std::filesystem;

// A temporary folder holding X.app/Contents/MacOS/mivo-mcp, and room beside
// the bundle for links and other folders.
class VersionLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "mivo-version-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "X.app/Contents/MacOS");
    std::ofstream(executable()) << "not run";
  }
  void TearDown() override {
    std::error_code error;
    if (!root_.empty()) fs::remove_all(root_, error);
  }

  fs::path executable() const { return root_ / "X.app/Contents/MacOS/mivo-mcp"; }
  fs::path infoPlist() const { return root_ / "X.app/Contents/Info.plist"; }
  // Places one of the test property lists as the bundle's Info.plist.
  void useInfoPlist(const std::string& name) {
    fs::copy_file(fs::path(MIVO_TESTDATA) / "plists" / name, infoPlist(),
                  fs::copy_options::overwrite_existing);
  }
  void writeInfoPlist(const std::string& bytes) {
    std::ofstream(infoPlist(), std::ios::binary) << bytes;
  }
  // The serverInfo of the built server's answer to initialize, run with
  // `options`; checks on the way that it answered cleanly.
  JSONValue serverInfo(const testkit::ServerOptions& options) {
    const testkit::ServerRun run =
        testkit::runServer(R"({"jsonrpc":"2.0","id":1,"method":"initialize"})"
                           "\n",
                           options);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    const std::optional<JSONValue> answer = JSONValue::parse(run.out);
    const JSONValue* result = answer ? answer->member("result") : nullptr;
    const JSONValue* info = result ? result->member("serverInfo") : nullptr;
    EXPECT_NE(info, nullptr) << run.out;
    return info ? *info : JSONValue::null();
  }
  // A symbolic link at `where` (relative to the temporary folder) to `target`.
  fs::path link(const std::string& where, const fs::path& target) {
    const fs::path path = root_ / where;
    fs::create_directories(path.parent_path());
    fs::create_symlink(target, path);
    return path;
  }

  fs::path root_;
};

// The XML property list of `xml.plist`: a dictionary with the version 2.4.1.
std::string xmlWithVersion() {
  std::ifstream in(fs::path(MIVO_TESTDATA) / "plists" / "xml.plist", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A binary property list of `depth` arrays, each holding the next, the
// innermost empty: per level a one-byte array marker, a two-byte reference
// and a two-byte offset, the densest nesting the format allows.
std::string nestedBinaryArrays(std::size_t depth) {
  auto bigEndian = [](std::string& out, std::uint64_t value, int width) {
    for (int i = width - 1; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  std::string out = "bplist00";
  std::vector<std::uint64_t> offsets;
  for (std::size_t i = 0; i <= depth; ++i) {
    offsets.push_back(out.size());
    if (i == depth) {
      out += '\xA0';
    } else {
      out += '\xA1';
      bigEndian(out, i + 1, 2);
    }
  }
  const std::uint64_t tableOffset = out.size();
  for (const std::uint64_t offset : offsets) bigEndian(out, offset, 2);
  out += std::string(6, '\0');
  bigEndian(out, 2, 1);  // offset size
  bigEndian(out, 2, 1);  // reference size
  bigEndian(out, offsets.size(), 8);
  bigEndian(out, 0, 8);  // the top object
  bigEndian(out, tableOffset, 8);
  return out;
}

// Changes the current folder for one scope.
class InFolder {
 public:
  explicit InFolder(const fs::path& folder) : saved_(fs::current_path()) {
    fs::current_path(folder);
  }
  ~InFolder() { fs::current_path(saved_); }

 private:
  fs::path saved_;
};

TEST_F(VersionLookupTest, ReadsTheShortVersionStringOrGivesZero) {
  struct Case {
    const char* plist;  // nullptr: no Info.plist at all
    const char* version;
  };
  const Case cases[] = {
      {"xml.plist", "2.4.1"},
      {"binary.plist", "3.0 (beta)"},
      {"binary_utf16.plist", "1.0 \xCE\xB2"},
      {"number.plist", "0"},
      {"missing_key.plist", "0"},
      {"array.plist", "0"},
      {"not_a_plist.plist", "0"},
      {"not_utf8.plist", "0"},
      {nullptr, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plist ? c.plist : "no Info.plist");
    std::error_code error;
    fs::remove(infoPlist(), error);
    if (c.plist) useInfoPlist(c.plist);
    EXPECT_EQ(versionLookup(executable().string(), std::nullopt), c.version);
    EXPECT_EQ(versionLookup(std::nullopt, executable().string()), c.version);
  }
}

TEST_F(VersionLookupTest, RefusesFilesOverTheLimitAndSurvivesTheDeepestThatFit) {
  const std::string xml = xmlWithVersion();
  const std::string xmlHead = R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0">)";
  const std::size_t binaryDepth = (kInfoPlistLimit - 8 - 1 - 2 - 32) / 5;
  struct Case {
    const char* name;
    std::string bytes;
    const char* version;
  };
  const Case cases[] = {
      {"padded to the limit", xml + std::string(kInfoPlistLimit - xml.size(), '\n'), "2.4.1"},
      {"one byte over", xml + std::string(kInfoPlistLimit - xml.size() + 1, '\n'), "0"},
      {"unclosed XML arrays up to the limit",
       xmlHead +
           [&] {
             std::string opens;
             while (xmlHead.size() + opens.size() + 7 <= kInfoPlistLimit) opens += "<array>";
             return opens;
           }(),
       "0"},
      {"closed XML arrays up to the limit",
       [&] {
         const std::size_t depth = (kInfoPlistLimit - xmlHead.size() - 8) / 15;
         std::string text = xmlHead;
         for (std::size_t i = 0; i < depth; ++i) text += "<array>";
         for (std::size_t i = 0; i < depth; ++i) text += "</array>";
         return text + "</plist>";
       }(),
       "0"},
      {"binary arrays up to the limit", nestedBinaryArrays(binaryDepth), "0"},
      {"binary arrays over the limit", nestedBinaryArrays(binaryDepth + 1), "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeInfoPlist(c.bytes);
    EXPECT_EQ(versionLookup(executable().string(), std::nullopt), c.version);
  }
  EXPECT_LE(nestedBinaryArrays(binaryDepth).size(), kInfoPlistLimit);
  EXPECT_GT(nestedBinaryArrays(binaryDepth + 1).size(), kInfoPlistLimit);
}

TEST_F(VersionLookupTest, ResolvesLinksOfTheExecutableButNotOfTheArgument) {
  useInfoPlist("xml.plist");
  const fs::path outside = link("bin/mivo-mcp", executable());
  const fs::path throughFolder = link("tools", root_ / "X.app/Contents/MacOS") / "mivo-mcp";
  EXPECT_EQ(versionLookup(outside.string(), std::nullopt), "2.4.1");
  EXPECT_EQ(versionLookup(throughFolder.string(), "/nowhere/mivo-mcp"), "2.4.1");
  EXPECT_EQ(versionLookup(std::nullopt, outside.string()), "0");
  // ".." takes back the component before it as text, even where the kernel
  // would have left through the link first.
  EXPECT_EQ(
      versionLookup(std::nullopt, (root_ / "tools/../X.app/Contents/MacOS/mivo-mcp").string()),
      "2.4.1");
}

TEST_F(VersionLookupTest, RelativeArgumentCountsFromTheCurrentFolder) {
  useInfoPlist("xml.plist");
  struct Case {
    const char* folder;  // relative to the temporary folder
    const char* argument0;
    const char* version;
  };
  const Case cases[] = {
      {"X.app/Contents/MacOS", "mivo-mcp", "2.4.1"},
      {"X.app/Contents/MacOS", "./mivo-mcp", "2.4.1"},
      {"X.app", "Contents/MacOS/mivo-mcp", "2.4.1"},
      {"X.app", "Contents/./MacOS/../MacOS/mivo-mcp", "2.4.1"},
      {"X.app/Contents", "mivo-mcp", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.folder) + " " + c.argument0);
    InFolder in(root_ / c.folder);
    EXPECT_EQ(versionLookup(std::nullopt, c.argument0), c.version);
  }
}

TEST_F(VersionLookupTest, NoLocationGivesZero) {
  useInfoPlist("xml.plist");
  InFolder in(root_ / "X.app/Contents/MacOS");
  EXPECT_EQ(versionLookup(std::nullopt, std::nullopt), "0");
  EXPECT_EQ(versionLookup(std::nullopt, ""), "0");
  EXPECT_EQ(versionLookup("", std::nullopt), "0");
}

TEST_F(VersionLookupTest, BundledServerReportsItsVersionWhenStartedThroughALink) {
  useInfoPlist("xml.plist");
  fs::copy_file(testkit::serverPath(), executable(), fs::copy_options::overwrite_existing);
  testkit::ServerOptions options;
  options.program = link("bin/mivo-mcp", executable()).string();
  // The kernel's record of the executable wins over a misleading argv[0].
  options.argv0 = "/nowhere/mivo-mcp";
  EXPECT_EQ(serverInfo(options), JSONValue::object({
                                     {"name", JSONValue::string("mivo")},
                                     {"title", JSONValue::string("Mivo")},
                                     {"version", JSONValue::string("2.4.1")},
                                 }));
}

TEST_F(VersionLookupTest, BundledServerAnswersWithVersionZeroForAHugeNestedInfoPlist) {
  std::string nested;
  for (int i = 0; i < 200000; ++i) nested += "<array>";
  for (int i = 0; i < 200000; ++i) nested += "</array>";
  writeInfoPlist(R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0">)" + nested +
                 "</plist>\n");
  fs::copy_file(testkit::serverPath(), executable(), fs::copy_options::overwrite_existing);
  testkit::ServerOptions options;
  options.program = executable().string();
  const JSONValue info = serverInfo(options);
  const JSONValue* version = info.member("version");
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(*version, JSONValue::string("0"));
}

}  // namespace
}  // namespace mivo::server
