/*
 * Tests syncFolder against a real kept folder: each case builds files in a temporary folder, syncs
 * once, changes the files, syncs again, and compares the report and what the library holds with
 * what it expects. KeptFiles owns the temporary folder and a library store on a file beside it. It
 * records the folder as kept, and it gives each write its own past time so a sync can tell one
 * write from the next. Its sync() runs syncFolder under AsAnotherUser, so that a locked folder
 * stays locked even for root. outcome() and named() turn a SyncReport into strings, and held()
 * turns the library's contents into strings. The cases cover added, changed, removed and skipped
 * files, missing folders and bare mount points, times too fresh to trust, batched writes with a
 * stop, ignore rules, and skipped files named only once.
 */
#include "app/import/folder_sync.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "testing/served_app.h"

namespace mivo::app {
namespace {

using ::testing::ElementsAreArray;

// The clock time every sync is told it runs at; it is also the last-sync time that
// recordOtherDevice() stores.
constexpr std::int64_t kSyncTime = 1'800'000'000;
// A single cue from one second to two; the tests expect the item made from it to hold "Hello\n".
constexpr const char* kCaptions = "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nHello\n";

// Root reads a folder whatever its mode: while one lives, this thread's file
// access is checked as another user's, so that a locked folder is locked.
class AsAnotherUser {
 public:
  // Only root switches its file-system uid; for other users access checks already apply, and
  // nothing is changed.
  AsAnotherUser() {
    if (root_) ::setfsuid(65534);
  }
  // Switches back to root at scope end, so later file calls on this thread, such as the chmod in
  // ~KeptFiles, run as root again.
  ~AsAnotherUser() {
    if (root_) ::setfsuid(0);
  }
  // Not copyable, so each switch is undone exactly once.
  AsAnotherUser(const AsAnotherUser&) = delete;
  AsAnotherUser& operator=(const AsAnotherUser&) = delete;

 private:
  // Read once at construction, so the constructor and the destructor agree on whether to switch.
  const bool root_ = ::geteuid() == 0;
};

// A kept folder in a temporary folder, and a library on a file beside it.
// Files are written with times a day old, each a second later than the one
// before, so that a sync trusts them and tells each write from the last.
class KeptFiles {
 public:
  // `kind` is stored with the kept folder. Left empty, files are judged by their names; set, as
  // Kind::dictation in one case, each readable file becomes one item of that kind. `name` lets a
  // test keep a folder with a hidden name.
  explicit KeptFiles(std::optional<Kind> kind, const std::string& name = "kept")
      : root_(temp_.path() + "/" + name), library_(temp_.path() + "/library.sqlite") {
    // Open to all: a sync run as root checks access as another user's.
    ::chmod(temp_.path().c_str(), 0755);
    // The library file sits beside the kept folder, not inside it, so a walk of the folder never
    // meets it.
    std::filesystem::create_directory(root_);
    // sync() and ignore() both read this record back as keptFolders().at(0).
    library_.keepFolder({root_, kind, {}, {}, 0, {}});
  }
  ~KeptFiles() {
    // The destructor body runs before members are destroyed, so locked folders are opened again
    // before temp_ removes the tree.
    for (const std::string& folder : locked_) ::chmod(folder.c_str(), 0755);
  }

  // Joins the name under the root unchecked, so "sub/b.md" names a file in a sub-folder.
  std::string path(const std::string& name) const { return root_ + "/" + name; }
  ItemStore& library() { return library_; }

  void write(const std::string& name, const std::string& content) {
    // Parent folders are made first so that names like "sub/b.md" or ".obsidian/app.json" can be
    // written.
    std::filesystem::create_directories(std::filesystem::path(path(name)).parent_path());
    std::ofstream(path(name), std::ios::binary) << content;
    // The counter gives each write a distinct time: for example, the third write of a test gets
    // now minus 86,400 plus 3. A file written twice within the same second still gets a later time
    // the second time.
    setTime(name, {::time(nullptr) - 86'400 + ++writes_, 0});
  }
  // Written with a time ahead of the clock, which a sync trusts no more than
  // one of its last seconds, however long the test takes.
  void writeFresh(const std::string& name, const std::string& content) {
    // Unlike write(), no parent folders are made, so only names at the top of the folder can be
    // written fresh.
    std::ofstream(path(name), std::ios::binary) << content;
    setTime(name, {::time(nullptr) + 86'400, 0});
  }
  void setTime(const std::string& name, timespec time) {
    // utimensat takes the access time first and the modification time second; both are set to
    // `time`.
    const timespec times[] = {time, time};
    // ASSERT_EQ in a void helper returns from the helper only, and the test goes on with the
    // failure recorded.
    ASSERT_EQ(::utimensat(AT_FDCWD, path(name).c_str(), times, 0), 0) << name;
  }
  timespec timeOf(const std::string& name) const {
    // If stat fails, the zeroed struct gives a time of zero.
    struct stat info {};
    ::stat(path(name).c_str(), &info);
    return info.st_mtim;
  }
  // remove_all takes a folder with its contents as well as a single file.
  void remove(const std::string& name) { std::filesystem::remove_all(path(name)); }
  void rename(const std::string& from, const std::string& to) {
    // The target's parent folders are made first, as a rename into "sub/" needs.
    std::filesystem::create_directories(std::filesystem::path(path(to)).parent_path());
    std::filesystem::rename(path(from), path(to));
  }
  // mkfifo fails on a name that exists, so a test removes the file before making the FIFO.
  void makeFifo(const std::string& name) { ASSERT_EQ(::mkfifo(path(name).c_str(), 0644), 0); }
  void lock(const std::string& folder) {
    // Mode 0 denies everyone, but root is denied only while AsAnotherUser is in force.
    ASSERT_EQ(::chmod(path(folder).c_str(), 0), 0);
    // Recorded so the destructor can open the folder again.
    locked_.push_back(path(folder));
  }
  // The folder goes away, as a disk unmounted with its mount point does.
  void takeAway() { std::filesystem::rename(root_, temp_.path() + "/away"); }
  // The folder moves, and a link to its new place takes its name.
  void replaceByLink() {
    // After this the kept path is a link to the moved folder; the case that uses it expects a sync
    // to report "missing".
    takeAway();
    std::filesystem::create_directory_symlink(temp_.path() + "/away", root_);
  }
  // The folder is kept again, ignoring what `patterns` match.
  void ignore(std::vector<std::string> patterns) {
    // Copied, changed and kept again; an empty list clears the patterns set before.
    KeptFolder folder = library_.keptFolders().at(0);
    folder.ignore = std::move(patterns);
    library_.keepFolder(folder);
  }
  // The library recorded the folder on another device at its last sync.
  void recordOtherDevice() {
    // One more than the current device id is sure to differ from it, so the library sees the
    // folder as having moved to another device since its last sync.
    library_.markSynced(root_, kSyncTime, static_cast<std::int64_t>(device()) + 1);
  }

  SyncReport sync(const std::vector<std::string>& within = {}) {
    // Names become full paths under the root; an empty list syncs the whole folder.
    std::vector<std::string> paths;
    for (const std::string& name : within) paths.push_back(path(name));
    const KeptFolder folder = library_.keptFolders().at(0);
    // Held for the sync call only, so the test's own file setup runs with full access.
    const AsAnotherUser checked;
    return syncFolder(library_, folder, kSyncTime, paths);
  }

  // What the library holds of the folder, "name: text", by name; "(time
  // unknown)" after a file whose time is to be read again.
  std::vector<std::string> held() {
    // Item texts across every kind, keyed by file path; a file with no item reads as empty text
    // through operator[].
    std::map<std::string, std::string> texts;
    for (const Item& item : library_.all({kAllKinds.begin(), kAllKinds.end()}))
      texts[item.file] = item.text;
    std::vector<std::string> lines;
    // Lines follow filesUnder's order; the expected lists are sorted by path.
    for (const FileRecord& file : library_.filesUnder(root_))
      lines.push_back(relative(file.path) + ": " + texts[file.path] +
                      (file.modified ? "" : " (time unknown)"));
    return lines;
  }

  std::string relative(const std::string& full) const {
    // Only paths under the root are cut: for example, root + "/sub/b.md" becomes "sub/b.md", while
    // the root itself is returned whole.
    return full.starts_with(root_ + "/") ? full.substr(root_.size() + 1) : full;
  }

 private:
  dev_t device() const {
    // A failed stat gives device zero.
    struct stat info {};
    ::stat(root_.c_str(), &info);
    return info.st_dev;
  }

  // Declared first, so it is built before root_ and library_, whose initialisers use its path, and
  // destroyed after them.
  testkit::TempFolder temp_;
  std::string root_;
  ItemStore library_;
  // Counts writes to give each one a later time.
  std::int64_t writes_ = 0;
  std::vector<std::string> locked_;
};

// What a sync did, as describeSync() says, or "missing".
std::string outcome(const SyncReport& report) {
  // A missing report's counts mean nothing, so they are not described.
  return report.missing ? "missing" : describeSync(report);
}

// What a sync named, "name: reason" relative to the folder.
std::vector<std::string> named(const KeptFiles& files, const SyncReport& report) {
  std::vector<std::string> lines;
  // Skipped files come first, then files read in part with their faults, each relative to the
  // folder.
  for (const Skipped& s : report.skipped) lines.push_back(files.relative(s.path) + ": " + s.reason);
  for (const Misread& m : report.misread) lines.push_back(files.relative(m.path) + ": " + m.faults);
  return lines;
}

TEST(FolderSync, EachFileActionBetweenTwoSyncs) {
  using Step = std::function<void(KeptFiles&)>;
  // Every case runs on its own KeptFiles: setUp, a sync that must find the folder, act, then a
  // second sync limited to `within`.
  const struct {
    const char* action;
    std::optional<Kind> kind;
    Step setUp, act;
    std::vector<std::string> within;  // the second sync's paths; all when empty
    std::string outcome;
    std::vector<std::string> skipped;  // "name: reason"
    std::vector<std::string> held;
  } cases[] = {
      {"a file added",
       {},
       [](KeptFiles& f) { f.write("a.md", "alpha"); },
       [](KeptFiles& f) { f.write("b.md", "beta"); },
       {},
       "added 1, replaced 0, 1 unchanged, removed 0, 0 skipped",
       {},
       {"a.md: alpha", "b.md: beta"}},
      {"a file changed",
       {},
       [](KeptFiles& f) { f.write("a.md", "alpha"); },
       [](KeptFiles& f) { f.write("a.md", "alpha, again"); },
       {},
       "added 0, replaced 1, 0 unchanged, removed 0, 0 skipped",
       {},
       {"a.md: alpha, again"}},
      {"a file deleted",
       {},
       [](KeptFiles& f) {
         f.write("a.md", "alpha");
         f.write("b.md", "beta");
       },
       [](KeptFiles& f) { f.remove("b.md"); },
       {},
       "added 0, replaced 0, 1 unchanged, removed 1, 0 skipped",
       {},
       {"a.md: alpha"}},
      {"a file emptied",
       {},
       [](KeptFiles& f) { f.write("a.md", "alpha"); },
       [](KeptFiles& f) { f.write("a.md", " \n"); },
       {},
       "added 0, replaced 0, 0 unchanged, removed 1, 1 skipped",
       {"a.md: is empty, so it holds nothing to import"},
       {}},
      {"a file made a FIFO",
       {},
       [](KeptFiles& f) { f.write("a.md", "alpha"); },
       [](KeptFiles& f) {
         f.remove("a.md");
         f.makeFifo("a.md");
       },
       {},
       "added 0, replaced 0, 0 unchanged, removed 1, 1 skipped",
       {"a.md: is a FIFO, not a regular file"},
       {}},
      {"a file renamed into a sub-folder",
       {},
       [](KeptFiles& f) { f.write("a.md", "alpha"); },
       [](KeptFiles& f) { f.rename("a.md", "sub/b.md"); },
       {},
       "added 1, replaced 0, 0 unchanged, removed 1, 0 skipped",
       {},
       {"sub/b.md: alpha"}},
      {"files skipped by their names",
       {},
       [](KeptFiles& f) { f.write("a.md", "alpha"); },
       [](KeptFiles& f) {
         f.write("b.txt", "beta");
         f.write("c.json", "[]");
         f.write("d.mp3", "ID3");
         // A hidden file is neither counted nor named: five are skipped, and ".e.md" is not among
         // them.
         f.write(".e.md", "hidden");
         f.write("f.excalidraw.md", "# Text Elements\nbox ^x1\n");
         f.write("g.canvas", "{\"nodes\":[]}");
       },
       {},
       "added 0, replaced 0, 1 unchanged, removed 0, 5 skipped",
       {"b.txt: is plain text, read only in a folder kept with --kind",
        "c.json: holds items of the JSON import form, which only mivo-app import reads",
        "d.mp3: is not a text, Markdown or captions file by its name",
        "f.excalidraw.md: is a drawing, not a note", "g.canvas: is a drawing, not a note"},
       {"a.md: alpha"}},
      {"every file one item of the folder's kind",
       Kind::dictation,
       [](KeptFiles& f) { f.write("a.txt", "alpha"); },
       [](KeptFiles& f) {
         // With a kind set, JSON, Markdown and captions files are each read as one item; only the
         // name that is no text at all is skipped.
         f.write("b.json", "[]");
         f.write("c.md", "# gamma");
         f.write("d.vtt", kCaptions);
         f.write("e.mp3", "ID3");
       },
       {},
       "added 3, replaced 0, 1 unchanged, removed 0, 1 skipped",
       {"e.mp3: is not a text, Markdown or captions file by its name"},
       {"a.txt: alpha", "b.json: []", "c.md: # gamma", "d.vtt: Hello\n"}},
      {"captions that cannot be read keep their item",
       {},
       [](KeptFiles& f) { f.write("a.vtt", kCaptions); },
       [](KeptFiles& f) { f.write("a.vtt", "WEBVTT\n\n00:00:09.000 --> 00:00:01.000\nBye\n"); },
       {},
       "added 0, replaced 0, 0 unchanged, removed 0, 1 skipped",
       {"a.vtt: not WebVTT captions: line 3: the cue ends before it starts"},
       {"a.vtt: Hello\n"}},
      {"a sub-folder that cannot be read keeps its items",
       {},
       [](KeptFiles& f) {
         f.write("a.md", "alpha");
         f.write("sub/b.md", "beta");
       },
       [](KeptFiles& f) { f.lock("sub"); },
       {},
       "added 0, replaced 0, 1 unchanged, removed 0, 1 skipped",
       {"sub: cannot be read: Permission denied"},
       {"a.md: alpha", "sub/b.md: beta"}},
      {"a sync of one path leaves the others",
       {},
       [](KeptFiles& f) {
         f.write("a.md", "alpha");
         f.write("b.md", "beta");
       },
       [](KeptFiles& f) {
         // Both files go, but only b.md is synced, so only its item is removed.
         f.remove("a.md");
         f.remove("b.md");
       },
       {"b.md"},
       "added 0, replaced 0, 0 unchanged, removed 1, 0 skipped",
       {},
       {"a.md: alpha"}},
      {"a missing folder",
       {},
       [](KeptFiles& f) { f.write("a.md", "alpha"); },
       [](KeptFiles& f) { f.takeAway(); },
       {},
       "missing",
       {},
       {"a.md: alpha"}},
      {"an empty folder on another device: a bare mount point",
       {},
       [](KeptFiles& f) { f.write("a.md", "alpha"); },
       [](KeptFiles& f) {
         f.remove("a.md");
         // With no files and a new device, the folder reads as a bare mount point and its items
         // are kept.
         f.recordOtherDevice();
       },
       {},
       "missing",
       {},
       {"a.md: alpha"}},
      {"a bare mount point holding only hidden entries",
       {},
       [](KeptFiles& f) { f.write("a.md", "alpha"); },
       [](KeptFiles& f) {
         f.remove("a.md");
         // Hidden entries alone still leave a mount point bare.
         f.write(".Trash-1000/info", "");
         f.write(".directory", "");
         f.recordOtherDevice();
       },
       {},
       "missing",
       {},
       {"a.md: alpha"}},
      {"a folder moved and replaced by a link to its new place",
       {},
       [](KeptFiles& f) { f.write("a.md", "alpha"); },
       [](KeptFiles& f) { f.replaceByLink(); },
       {},
       "missing",
       {},
       {"a.md: alpha"}},
      {"a folder with files on another device",
       {},
       [](KeptFiles& f) {
         f.write("a.md", "alpha");
         f.write("b.md", "beta");
       },
       [](KeptFiles& f) {
         f.remove("b.md");
         // A folder on another device that still holds files is synced as usual.
         f.recordOtherDevice();
       },
       {},
       "added 0, replaced 0, 1 unchanged, removed 1, 0 skipped",
       {},
       {"a.md: alpha"}},
      {"an empty folder on its own device",
       {},
       [](KeptFiles& f) { f.write("a.md", "alpha"); },
       [](KeptFiles& f) { f.remove("a.md"); },
       {},
       "added 0, replaced 0, 0 unchanged, removed 1, 0 skipped",
       {},
       {}},
      {"a file saved again in the same tick, too fresh to trust",
       {},
       [](KeptFiles& f) { f.writeFresh("a.md", "alpha"); },
       [](KeptFiles& f) {
         // The first write's time is ahead of the clock, and so untrusted.
         const timespec saved = f.timeOf("a.md");
         f.writeFresh("a.md", "omega");
         // Same size and same time, yet the file is read again because its time is not trusted;
         // held() marks it "(time unknown)".
         f.setTime("a.md", saved);
       },
       {},
       "added 0, replaced 1, 0 unchanged, removed 0, 0 skipped",
       {},
       {"a.md: omega (time unknown)"}},
      {"a file of a trusted time changed without its size or time",
       {},
       [](KeptFiles& f) { f.write("a.md", "alpha"); },
       [](KeptFiles& f) {
         // A trusted past time from an earlier write.
         const timespec saved = f.timeOf("a.md");
         f.write("a.md", "omega");
         // "alpha" and "omega" are the same size, and the time is put back, so the sync sees no
         // change and keeps the old text.
         f.setTime("a.md", saved);
       },
       {},
       "added 0, replaced 0, 1 unchanged, removed 0, 0 skipped",
       {},
       {"a.md: alpha"}},
      // A note's date is its file's time unless it has one of its own.
      {"a fresh file's time once it settles",
       {},
       [](KeptFiles& f) { f.writeFresh("a.md", "---\ndate: 2026-05-02\n---\nalpha"); },
       [](KeptFiles& f) {
         // A minute in the past the time is trusted, so the file is unchanged and no longer marked
         // unknown.
         f.setTime("a.md", {::time(nullptr) - 60, 0});
       },
       {},
       "added 0, replaced 0, 1 unchanged, removed 0, 0 skipped",
       {},
       {"a.md: alpha"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    KeptFiles files(c.kind);
    c.setUp(files);
    // The first sync must find the folder; otherwise the second sync's counts would mean nothing.
    ASSERT_FALSE(files.sync().missing);
    c.act(files);
    const SyncReport report = files.sync(c.within);
    EXPECT_EQ(outcome(report), c.outcome);
    // Only skipped files are compared here; named() also adds misread ones.
    std::vector<std::string> skipped;
    for (const Skipped& s : report.skipped)
      skipped.push_back(files.relative(s.path) + ": " + s.reason);
    EXPECT_THAT(skipped, ElementsAreArray(c.skipped));
    EXPECT_THAT(files.held(), ElementsAreArray(c.held));
  }
}

// A sync of more files than a batch writes them a batch at a time; a stop
// between batches keeps what was written, and the next sync finishes.
TEST(FolderSync, ManyFilesAreWrittenInBatches) {
  KeptFiles files({});
  // Two full batches and a part, so the files span three batches.
  const int count = static_cast<int>(kSyncBatchItems) * 2 + 500;
  const auto name = [](int i) { return "n" + std::to_string(i) + ".md"; };
  // Long enough that the library packs it, on the thread that reads ahead.
  std::string more;
  while (more.size() < 400) more += " and the budget moved again";
  for (int i = 0; i < count; ++i) files.write(name(i), "note " + std::to_string(i) + more);
  // The stop comes once the second batch is read: by then the first was
  // handed over and written, however the reading thread and the writer
  // took turns, and the second is not written.
  int asked = 0;
  // The stop callback returns true on call stopAt + 1 and after.
  const int stopAt = 2 * static_cast<int>(kSyncBatchItems) + 1;
  const KeptFolder folder = files.library().keptFolders().at(0);
  const SyncReport stopped =
      syncFolder(files.library(), folder, kSyncTime, {}, [&] { return ++asked > stopAt; });
  EXPECT_TRUE(stopped.stopped);
  const std::int64_t written = files.library().count();
  // Something was written, and not everything was.
  EXPECT_GT(written, 0);
  EXPECT_LT(written, count);
  // The files written before the stop are unchanged, and the rest are added now.
  EXPECT_EQ(outcome(files.sync()), "added " + std::to_string(count - written) + ", replaced 0, " +
                                       std::to_string(written) +
                                       " unchanged, removed 0, 0 skipped");
  // Even indices change: for a count of, say, 100, that is 0, 2, …, 98, fifty files, which is (100
  // + 1) / 2.
  for (int i = 0; i < count; i += 2) files.write(name(i), "changed " + std::to_string(i));
  // Indices 1, 11, 21, … are removed; for a count of 100 that is ten files, which is (100 + 8) /
  // 10.
  for (int i = 1; i < count; i += 10) files.remove(name(i));
  // An emptied file's item leaves with the batch its file is read in.
  files.write(name(count - 1), "");
  // removed counts those files plus the emptied last one; the rest stay unchanged.
  const int changed = (count + 1) / 2, removed = (count + 8) / 10 + 1;
  EXPECT_EQ(outcome(files.sync()), "added 0, replaced " + std::to_string(changed) + ", " +
                                       std::to_string(count - changed - removed) +
                                       " unchanged, removed " + std::to_string(removed) +
                                       ", 1 skipped");
  const std::vector<std::string> held = files.held();
  // Every removed file's item is gone, and every other file keeps one.
  ASSERT_EQ(held.size(), static_cast<std::size_t>(count - removed));
  EXPECT_THAT(held, ::testing::Contains("n0.md: changed 0"));
  // An odd index not removed keeps its first long text.
  EXPECT_THAT(held, ::testing::Contains("n3.md: note 3" + more));
}

TEST(FolderSync, AKeptFolderOfAHiddenNameIsWalked) {
  // The kept folder's own hidden name is walked, while ".draft.md" inside it is passed over
  // without a skip.
  KeptFiles files({}, ".notes");
  files.write("a.md", "alpha");
  files.write(".draft.md", "hidden");
  EXPECT_EQ(outcome(files.sync()), "added 1, replaced 0, 0 unchanged, removed 0, 0 skipped");
  files.write("b.md", "beta");
  // A sync of one path under the hidden root adds that path.
  EXPECT_EQ(outcome(files.sync({"b.md"})),
            "added 1, replaced 0, 0 unchanged, removed 0, 0 skipped");
  EXPECT_EQ(outcome(files.sync()), "added 0, replaced 0, 2 unchanged, removed 0, 0 skipped");
  EXPECT_THAT(files.held(), ElementsAreArray({"a.md: alpha", "b.md: beta"}));
}

}  // namespace
}  // namespace mivo::app

namespace mivo::app {
namespace {

// A vault's files are synced; then rules that ignore some of them are set,
// and the next sync removes the items of the files they ignore.
TEST(FolderSync, IgnoredPathsAreNoItems) {
  // Eight files, all added by the first sync of each case.
  const std::vector<std::pair<std::string, std::string>> vault = {
      {"Templates/Daily.md", "{{title}}"},
      {"Notes/Templates/Meeting.md", "{{date}}"},
      {"Notes/a.md", "alpha"},
      {"Notes/scratch.tmp.md", "scratch"},
      {"Archive/old.md", "old"},
      {"Archived.md", "archived"},
      {"Daily/2026-11-30.md", "retro"},
      {"b.md", "beta"},
  };
  const struct {
    const char* rules;
    std::vector<std::string> patterns;  // folders add --ignore
    const char* ignoreFile;             // .mivoignore; none when null
    const char* settings;               // .obsidian/app.json; none when null
    std::string outcome;
    std::vector<std::string> named;
    std::vector<std::string> held;
  } cases[] = {
      {"--ignore, a folder at any depth",
       {"Templates/"},
       nullptr,
       nullptr,
       "added 0, replaced 0, 6 unchanged, removed 2, 0 skipped",
       {},
       {"Archive/old.md: old", "Archived.md: archived", "Daily/2026-11-30.md: retro",
        "Notes/a.md: alpha", "Notes/scratch.tmp.md: scratch", "b.md: beta"}},
      {"--ignore, anchored and globbed",
       {"/Templates/", "*.tmp.md", "Arch*/"},
       nullptr,
       nullptr,
       "added 0, replaced 0, 5 unchanged, removed 3, 0 skipped",
       {},
       {"Archived.md: archived", "Daily/2026-11-30.md: retro",
        "Notes/Templates/Meeting.md: {{date}}", "Notes/a.md: alpha", "b.md: beta"}},
      {".mivoignore after --ignore, the last rule deciding",
       {"*.md"},
       "# what stays\n!b.md\n!/Notes/**\nNotes/Templates/\n",
       nullptr,
       "added 0, replaced 0, 3 unchanged, removed 5, 0 skipped",
       {},
       {"Notes/a.md: alpha", "Notes/scratch.tmp.md: scratch", "b.md: beta"}},
      {"a notes app's excluded files, as path prefixes",
       {},
       nullptr,
       R"({"userIgnoreFilters": ["Templates/", "Archive", "/^Daily/", 7], "other": true})",
       "added 0, replaced 0, 5 unchanged, removed 3, 0 skipped, 1 read in part",
       {".obsidian/app.json: its excluded files /^Daily/ are regular expressions, which "
        "mivo-app does not follow"},
       {"Daily/2026-11-30.md: retro", "Notes/Templates/Meeting.md: {{date}}", "Notes/a.md: alpha",
        "Notes/scratch.tmp.md: scratch", "b.md: beta"}},
      {"a notes app's excluded files, taken back by .mivoignore",
       {},
       "!Archived.md\n",
       R"({"userIgnoreFilters": ["Archive"]})",
       "added 0, replaced 0, 7 unchanged, removed 1, 0 skipped",
       {},
       {"Archived.md: archived", "Daily/2026-11-30.md: retro",
        "Notes/Templates/Meeting.md: {{date}}", "Notes/a.md: alpha",
        "Notes/scratch.tmp.md: scratch", "Templates/Daily.md: {{title}}", "b.md: beta"}},
      {"settings that are not JSON are not followed",
       {},
       nullptr,
       "{\"userIgnoreFilters\": [",
       "added 0, replaced 0, 8 unchanged, removed 0, 0 skipped, 1 read in part",
       {".obsidian/app.json: is not a JSON object, so its excluded files are not followed"},
       {"Archive/old.md: old", "Archived.md: archived", "Daily/2026-11-30.md: retro",
        "Notes/Templates/Meeting.md: {{date}}", "Notes/a.md: alpha",
        "Notes/scratch.tmp.md: scratch", "Templates/Daily.md: {{title}}", "b.md: beta"}},
  };
  // Each case starts from a fresh folder, adds the whole vault, then sets its rules and syncs
  // again.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rules);
    KeptFiles files({});
    for (const auto& [name, text] : vault) files.write(name, text);
    ASSERT_EQ(outcome(files.sync()), "added 8, replaced 0, 0 unchanged, removed 0, 0 skipped");
    // Patterns are set first; the ignore file and the settings file are written after the first
    // sync, so they take effect only from the second.
    files.ignore(c.patterns);
    if (c.ignoreFile) files.write(".mivoignore", c.ignoreFile);
    if (c.settings) files.write(".obsidian/app.json", c.settings);
    const SyncReport report = files.sync();
    EXPECT_EQ(outcome(report), c.outcome);
    EXPECT_THAT(named(files, report), ElementsAreArray(c.named));
    EXPECT_THAT(files.held(), ElementsAreArray(c.held));
    // A sync of paths, as the watcher's, judges each as the whole sync did.
    for (const auto& [name, text] : vault) files.write(name, text + " again");
    files.write("Templates/New.md", "{{title}}");
    std::vector<std::string> within;
    for (const auto& [name, text] : vault) within.push_back(name);
    within.push_back("Templates/New.md");
    // Only the listed paths are synced; an ignored one must stay without an item, as in the whole
    // sync.
    files.sync(within);
    std::vector<std::string> again;
    for (const std::string& line : c.held) {
      again.push_back(line + " again");
      // The new template sorts just after Templates/Daily.md, and is held only where that file is
      // held; it was written without " again".
      if (line.starts_with("Templates/Daily.md")) again.push_back("Templates/New.md: {{title}}");
    }
    EXPECT_THAT(files.held(), ElementsAreArray(again));
  }
}

// A sync names a skipped file when it first skips it, and for a new
// reason; after, it counts it. A file no longer skipped is forgotten, and
// named again when it is skipped again.
TEST(FolderSync, ASkippedFileIsNamedOnce) {
  KeptFiles files({});
  files.write("a.md", "alpha");
  files.write("b.mp3", "ID3");
  // A name ending in "~" is skipped by its name like any other.
  files.write("c.md~", "backup");
  SyncReport report = files.sync();
  EXPECT_EQ(outcome(report), "added 1, replaced 0, 0 unchanged, removed 0, 2 skipped");
  EXPECT_THAT(named(files, report),
              ElementsAreArray({"b.mp3: is not a text, Markdown or captions file by its name",
                                "c.md~: is not a text, Markdown or captions file by its name"}));
  // The same two are counted as seen before and not named.
  report = files.sync();
  EXPECT_EQ(outcome(report),
            "added 0, replaced 0, 1 unchanged, removed 0, 2 skipped (2 seen before)");
  EXPECT_THAT(named(files, report), ElementsAreArray(std::vector<std::string>{}));

  // A new skip, a skipped file removed from disk, and an emptied note, all at once.
  files.write("d.pdf", "%PDF");
  files.remove("b.mp3");
  files.write("a.md", " ");
  // The emptied note's item is removed and the note is named as skipped; c.md~ is the one seen
  // before.
  report = files.sync();
  EXPECT_EQ(outcome(report),
            "added 0, replaced 0, 0 unchanged, removed 1, 3 skipped (1 seen before)");
  EXPECT_THAT(named(files, report),
              ElementsAreArray({"a.md: is empty, so it holds nothing to import",
                                "d.pdf: is not a text, Markdown or captions file by its name"}));
  // A sync of one path judges only what lies there.
  files.write("b.mp3", "ID3");
  // b.mp3 was forgotten when it was removed, so it counts as new, not seen before.
  report = files.sync({"b.mp3"});
  EXPECT_EQ(outcome(report), "added 0, replaced 0, 0 unchanged, removed 0, 1 skipped");
  // All four skipped files, a.md, b.mp3, c.md~ and d.pdf, are now seen before.
  report = files.sync();
  EXPECT_EQ(outcome(report),
            "added 0, replaced 0, 0 unchanged, removed 0, 4 skipped (4 seen before)");
  // Ignored, a file is no longer skipped, and so forgotten.
  files.ignore({"*.pdf"});
  // The ignored d.pdf is no longer counted as skipped.
  EXPECT_EQ(outcome(files.sync()),
            "added 0, replaced 0, 0 unchanged, removed 0, 3 skipped (3 seen before)");
  files.ignore({});
  // With the pattern gone, d.pdf is skipped again and named as new.
  EXPECT_THAT(named(files, files.sync()),
              ElementsAreArray({"d.pdf: is not a text, Markdown or captions file by its name"}));
}

}  // namespace
}  // namespace mivo::app
