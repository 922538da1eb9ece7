#include "run/run_private.h"

#include "common/files.h"
#include "stores/stores_private.h"
#include "testkit/temp_home.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>

namespace tavrix::run {
namespace {

namespace fs = std::filesystem;
using testing::make_temp_dir;
using testing::read_file;
using testing::write_file;

invoice::InvoiceFields invoice(std::string supplier, std::string number,
                               std::optional<double> total, std::string date,
                               std::string type = "invoice", double confidence = 0.9) {
    invoice::InvoiceFields f;
    f.supplier = std::move(supplier);
    f.invoice_number = std::move(number);
    f.amount_total = total;
    f.date = std::move(date);
    f.doc_type = std::move(type);
    f.confidence = confidence;
    return f;
}

// A chosen folder in a temporary home, with a fake reader that answers by file name and counts
// how often each file was read.
class FolderRun : public ::testing::Test {
  protected:
    FolderRun() : root_(make_temp_dir("tavrix-run")) {}
    ~FolderRun() override {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // Each document gets distinct bytes (its name), so each has its own hash.
    fs::path doc(const std::string& rel, ReadResult answer = {}) {
        const fs::path p = root_ / rel;
        write_file(p, "%PDF-1.4 " + rel);
        answers_[p.filename().string()] = std::move(answer);
        return p;
    }

    Reader reader() {
        return [this](const fs::path& p) {
            ++reads_[p.filename().string()];
            auto it = answers_.find(p.filename().string());
            return it == answers_.end() ? ReadResult{} : it->second;
        };
    }

    RunReport run(bool apply = false, std::string_view sort = "month") {
        return process_folder(root_, TEMPLATES[0].value, sort, apply, reader());
    }

    int total_reads() const {
        int n = 0;
        for (const auto& [name, count] : reads_)
            n += count;
        return n;
    }

    static std::vector<std::string> names(const RunReport& r) {
        std::vector<std::string> out;
        for (const auto& res : r.results)
            out.push_back(res.src.filename().string());
        return out;
    }

    testing::TempHome home_;
    fs::path root_;
    std::map<std::string, ReadResult> answers_;
    std::map<std::string, int> reads_;
};

TEST_F(FolderRun, TakesSupportedFilesInComponentOrderAndSkipsEarlierOutput) {
    doc("b/a.pdf");
    doc("a_x.PDF");
    doc("Zeta.jpeg");
    doc("alpha.png");
    doc("B/c.TIF");
    doc("scan.tiff");
    doc("photo.jpg");
    write_file(root_ / "notes.txt", "x");
    write_file(root_ / "image.gif", "x");
    write_file(root_ / "_sorted/2026-03/copy.pdf", "old copy");
    write_file(root_ / "_sorted/_duplicates/dup.pdf", "old dup");
    write_file(root_ / "x/_duplicates/other.pdf", "also earlier output");

    const auto docs = _list_documents(root_);
    std::vector<std::string> rel;
    for (const auto& p : docs)
        rel.push_back(p.lexically_relative(root_).string());
    // "a_x.pdf" < "alpha.png" ('_' < 'l'); "b" and "B" are both "b", so their files mix by name.
    EXPECT_EQ(rel, (std::vector<std::string>{"a_x.PDF", "alpha.png", "b/a.pdf", "B/c.TIF",
                                             "photo.jpg", "scan.tiff", "Zeta.jpeg"}));

    // A folder chosen inside the sorted tree gives nothing at all.
    EXPECT_TRUE(_list_documents(root_ / "_sorted").empty());
    EXPECT_TRUE(_list_documents(root_ / "_sorted" / "2026-03").empty());
}

// Made-up sample invoices never join the client's documents; chosen on their own they are read.
TEST_F(FolderRun, SampleFoldersAreLeftOutOfTheFolderAroundThem) {
    doc("march/a.pdf");
    doc("Tavrix примерни/scan_0032.pdf");
    doc("Tavrix примерни 2/IMG_4471.pdf");
    std::vector<std::string> rel;
    for (const auto& p : _list_documents(root_))
        rel.push_back(p.lexically_relative(root_).string());
    EXPECT_EQ(rel, (std::vector<std::string>{"march/a.pdf"}));
    EXPECT_EQ(_list_documents(root_ / "Tavrix примерни").size(), 1u);
}

TEST_F(FolderRun, LinksToFoldersAreFollowedOnceAndNeverIntoALoop) {
    doc("in/a.pdf");
    const fs::path outside = make_temp_dir("tavrix-outside");
    write_file(outside / "o.pdf", "outside");
    fs::create_directory_symlink(root_, root_ / "in" / "loop");      // back up to the top
    fs::create_directory_symlink(outside, root_ / "linked");         // into another folder
    fs::create_directory_symlink(root_ / "_sorted", root_ / "out");  // into earlier output
    write_file(root_ / "_sorted" / "m" / "copy.pdf", "copy");
    fs::create_symlink(root_ / "missing.pdf", root_ / "dangling.pdf");

    std::vector<std::string> rel;
    for (const auto& p : _list_documents(root_))
        rel.push_back(p.lexically_relative(root_).string());
    EXPECT_EQ(rel, (std::vector<std::string>{"in/a.pdf", "linked/o.pdf"}));
    fs::remove_all(outside);
}

// Root reads every folder, so the unreadable folder is tried in a child without that power.
TEST_F(FolderRun, UnreadableSubFolderIsSkipped) {
    doc("ok/a.pdf");
    doc("locked/b.pdf");
    doc("z.pdf");
    fs::permissions(root_, fs::perms::all, fs::perm_options::add);
    fs::permissions(root_ / "ok", fs::perms::all, fs::perm_options::add);
    fs::permissions(root_ / "locked", fs::perms::none);
    fs::permissions(root_ / "z.pdf", fs::perms::all, fs::perm_options::add);
    fs::permissions(root_ / "ok" / "a.pdf", fs::perms::all, fs::perm_options::add);

    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(90);
        const auto docs = _list_documents(root_);
        const bool right =
            docs.size() == 2 && docs[0] == root_ / "ok" / "a.pdf" && docs[1] == root_ / "z.pdf";
        ::_exit(right ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    fs::permissions(root_ / "locked", fs::perms::owner_all);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(FolderRun, MissingFolderIsAnErrorNotAnEmptyRun) {
    const RunReport r =
        process_folder(root_ / "nope", TEMPLATES[0].value, "month", false, reader());
    EXPECT_TRUE(r.results.empty());
    EXPECT_NE(r.error.find("nope"), std::string::npos);
}

TEST_F(FolderRun, DuplicatesByKeyAndEqualNames) {
    // Same key as a.pdf: supplier differs only in case and blanks versus underscores.
    doc("a.pdf", {invoice("Фирма Алфа ООД", "17", 120.0, "2026-03-05")});
    doc("b.pdf", {invoice("ФИРМА_АЛФА  ООД", "17", 120.0, "2026-03-05")});
    // Differs in total or type: not duplicates, but the same name in the same folder.
    doc("c.pdf", {invoice("Фирма Алфа ООД", "17", 121.0, "2026-03-05")});
    doc("d.pdf", {invoice("Фирма Алфа ООД", "17", 120.0, "2026-03-05", "credit")});
    // A missing total is its own value.
    doc("e.pdf", {invoice("Фирма Алфа ООД", "17", std::nullopt, "2026-03-05")});
    doc("f.pdf", {invoice("Фирма Алфа ООД", "17", std::nullopt, "2026-03-05")});
    // Without a number nothing is a duplicate.
    doc("g.pdf", {invoice("Бета", "", 10.0, "2026-04-01")});
    doc("h.pdf", {invoice("Бета", "", 10.0, "2026-04-01")});
    // A duplicate keeps the review decision of its own reading.
    doc("i.pdf", {invoice("Фирма Алфа ООД", "17", 120.0, "2026-03-05", "invoice", 0.3)});

    const RunReport r = run();
    ASSERT_EQ(r.total(), 9u);
    const auto& res = r.results;
    EXPECT_FALSE(res[0].is_duplicate);
    EXPECT_EQ(res[0].target_folder, "2026-03");
    EXPECT_EQ(res[0].new_name, "2026-03-05_Фирма_Алфа_ООД_17.pdf");
    EXPECT_TRUE(res[1].is_duplicate);
    EXPECT_EQ(res[1].note, "дубликат на a.pdf");
    EXPECT_EQ(res[1].target_folder, "_duplicates");
    EXPECT_EQ(res[1].new_name, "2026-03-05_ФИРМА_АЛФА_ООД_17.pdf");
    EXPECT_FALSE(res[1].needs_review);
    EXPECT_FALSE(res[2].is_duplicate);
    EXPECT_EQ(res[2].new_name, "2026-03-05_Фирма_Алфа_ООД_17_2.pdf");
    EXPECT_FALSE(res[3].is_duplicate);
    EXPECT_EQ(res[3].new_name, "2026-03-05_Фирма_Алфа_ООД_17_3.pdf");
    EXPECT_FALSE(res[4].is_duplicate);
    EXPECT_EQ(res[4].new_name, "2026-03-05_Фирма_Алфа_ООД_17_4.pdf");
    EXPECT_TRUE(res[5].is_duplicate);
    EXPECT_EQ(res[5].note, "дубликат на e.pdf");
    EXPECT_FALSE(res[6].is_duplicate);
    EXPECT_FALSE(res[7].is_duplicate);
    EXPECT_EQ(res[6].new_name, "2026-04-01_Бета_Unknown.pdf");
    EXPECT_EQ(res[7].new_name, "2026-04-01_Бета_Unknown_2.pdf");
    EXPECT_TRUE(res[8].is_duplicate);
    EXPECT_EQ(res[8].note, "дубликат на a.pdf");
    EXPECT_TRUE(res[8].needs_review);
    // Names in _duplicates are counted apart from the month folder; letter case makes a
    // different name.
    EXPECT_EQ(res[5].new_name, "2026-03-05_Фирма_Алфа_ООД_17.pdf");
    EXPECT_EQ(res[8].new_name, "2026-03-05_Фирма_Алфа_ООД_17_2.pdf");
    EXPECT_EQ(r.duplicate_count(), 3u);
}

TEST_F(FolderRun, ReviewRuleAndProgress) {
    doc("a.pdf", {invoice("A", "1", 1.0, "2026-01-01", "invoice", 0.59)});
    doc("b.pdf", {invoice("B", "2", 1.0, "2026-01-01", "invoice", 0.6)});
    doc("c.pdf", {invoice::InvoiceFields{}, "сканиран PDF — не можах да го конвертирам"});
    doc("d.pdf", {invoice::InvoiceFields{}});  // empty record

    std::vector<std::tuple<std::size_t, std::size_t, std::string>> calls;
    const RunReport r =
        process_folder(root_, TEMPLATES[0].value, "month", false, reader(), REVIEW_THRESHOLD,
                       [&](std::size_t pos, std::size_t n, const std::string& name) {
                           calls.emplace_back(pos, n, name);
                       });
    ASSERT_EQ(r.total(), 4u);
    EXPECT_TRUE(r.results[0].needs_review);
    EXPECT_FALSE(r.results[1].needs_review);
    EXPECT_TRUE(r.results[2].needs_review);
    EXPECT_EQ(r.results[2].note, "сканиран PDF — не можах да го конвертирам");
    EXPECT_EQ(r.results[2].new_name, "0000-00-00_Unknown_Unknown.pdf");
    EXPECT_EQ(r.results[2].target_folder, "0000-00");
    EXPECT_EQ(r.results[3].new_name, "0000-00-00_Unknown_Unknown_2.pdf");
    EXPECT_EQ(r.review_count(), 3u);
    EXPECT_EQ(calls, (decltype(calls){
                         {1, 4, "a.pdf"}, {2, 4, "b.pdf"}, {3, 4, "c.pdf"}, {4, 4, "d.pdf"}}));
}

TEST_F(FolderRun, AReaderThatThrowsCostsOnlyItsDocument) {
    doc("a.pdf");
    doc("b.pdf", {invoice("Бета", "2", 1.0, "2026-01-01")});
    const Reader throwing = [&](const fs::path& p) -> ReadResult {
        if (p.filename() == "a.pdf") throw std::runtime_error("счупен файл");
        return reader()(p);
    };
    const RunReport r = process_folder(root_, TEMPLATES[0].value, "month", false, throwing);
    ASSERT_EQ(r.total(), 2u);
    EXPECT_EQ(r.results[0].note, "грешка при четене: счупен файл");
    EXPECT_TRUE(r.results[0].needs_review);
    EXPECT_EQ(r.results[1].fields.supplier, "Бета");
    EXPECT_TRUE(r.error.empty());
}

TEST_F(FolderRun, ReadCacheSkipsReadingAndIsSharedByCopies) {
    doc("a.pdf", {invoice("Алфа", "1", 10.0, "2026-01-02")});
    doc("b.pdf", {invoice("", "", 5.0, "2026-01-02")});            // headless: not remembered
    doc("c.pdf", {invoice("", "9", std::nullopt, "2026-01-02")});  // neither supplier nor total
    doc("d.pdf", {invoice::InvoiceFields{}, "грешка при четене: timeout"});
    doc("e.pdf", {invoice("", "5", 7.0, "2026-01-02", "invoice", 0.2)});  // total only: kept

    RunReport first = run();
    EXPECT_EQ(total_reads(), 5);
    const Json cache = stores::_load_cache();
    EXPECT_EQ(cache.size(), 2u);

    reads_.clear();
    RunReport second = run();
    EXPECT_EQ(reads_, (std::map<std::string, int>{{"b.pdf", 1}, {"c.pdf", 1}, {"d.pdf", 1}}));
    ASSERT_EQ(second.total(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(second.results[i].fields, first.results[i].fields) << i;
        EXPECT_EQ(second.results[i].needs_review, first.results[i].needs_review) << i;
    }

    // A second copy of a new document in the same run is read once.
    doc("f.pdf", {invoice("Дзета", "6", 3.0, "2026-01-02")});
    fs::create_directories(root_ / "sub");
    fs::copy_file(root_ / "f.pdf", root_ / "sub" / "f_copy.pdf");
    reads_.clear();
    const RunReport with_copy = run();
    EXPECT_EQ(reads_.count("f.pdf"), 1u);
    EXPECT_EQ(reads_.count("f_copy.pdf"), 0u);
    EXPECT_EQ(with_copy.results.back().fields.supplier, "Дзета");

    // A copy of a known document elsewhere is not read again.
    const fs::path other = make_temp_dir("tavrix-other");
    fs::copy_file(root_ / "a.pdf", other / "renamed.pdf");
    reads_.clear();
    RunReport third = process_folder(other, TEMPLATES[0].value, "month", false, reader());
    EXPECT_EQ(total_reads(), 0);
    ASSERT_EQ(third.total(), 1u);
    EXPECT_EQ(third.results[0].fields.supplier, "Алфа");
    fs::remove_all(other);
}

TEST_F(FolderRun, UnusableCacheEntryIsReadAgainAndReplaced) {
    const fs::path a = doc("a.pdf", {invoice("Алфа", "1", 10.0, "2026-01-02")});
    const std::string hash = *stores::_file_hash(a);
    Json cache = Json::object();
    cache[hash] = {{"supplier", "Старо"}, {"no_such_field", 1}};
    stores::_save_cache(cache);

    const RunReport r = run();
    EXPECT_EQ(total_reads(), 1);
    EXPECT_EQ(r.results[0].fields.supplier, "Алфа");
    EXPECT_EQ(stores::_load_cache()[hash]["supplier"], "Алфа");

    // An older entry lacking keys is used as it is, the rest at their defaults.
    stores::_save_cache(Json{{hash, {{"supplier", "Ранно"}, {"invoice_number", "1"}}}});
    reads_.clear();
    const RunReport again = run();
    EXPECT_EQ(total_reads(), 0);
    EXPECT_EQ(again.results[0].fields.supplier, "Ранно");
    EXPECT_EQ(again.results[0].fields.currency, "EUR");
}

TEST_F(FolderRun, StoredCorrectionAppliesAndReviewedClearsReview) {
    const fs::path a = doc("a.pdf", {invoice("Алфа", "1", 120.0, "2026-01-02", "invoice", 0.3)});
    const fs::path b = doc("b.pdf", {invoice::InvoiceFields{}, "грешка при четене: timeout"});
    const fs::path c = doc("c.pdf", {invoice("Гама", "3", 10.0, "2026-01-02", "invoice", 0.3)});
    Json overrides = Json::object();
    overrides[*stores::_file_hash(a)] = {
        {"supplier", "Алфа Нова"}, {"base", 100}, {"vat", 20}, {"reviewed", true}};
    overrides[*stores::_file_hash(b)] = {{"supplier", "Бета"}, {"reviewed", true}};
    overrides[*stores::_file_hash(c)] = {{"payment", "в брой"}};  // corrected, but not confirmed
    ASSERT_TRUE(stores::_save_overrides(overrides));

    const RunReport r = run();
    ASSERT_EQ(r.total(), 3u);
    EXPECT_EQ(r.results[0].fields.supplier, "Алфа Нова");
    EXPECT_EQ(r.results[0].fields.amount_total, 120.0);
    EXPECT_FALSE(r.results[0].needs_review);
    EXPECT_TRUE(r.results[0].reviewed);
    EXPECT_EQ(r.results[0].new_name, "2026-01-02_Алфа_Нова_1.pdf");
    // A reader note keeps the row under review even when the correction says reviewed.
    EXPECT_EQ(r.results[1].fields.supplier, "Бета");
    EXPECT_TRUE(r.results[1].needs_review);
    EXPECT_FALSE(r.results[1].reviewed);
    EXPECT_EQ(r.results[2].fields.payment, "в брой");
    EXPECT_TRUE(r.results[2].needs_review);
    // The correction is applied on top of the cache, never written into it.
    EXPECT_EQ(stores::_load_cache()[*stores::_file_hash(a)]["supplier"], "Алфа");
}

struct Snapshot {
    std::string bytes;
    fs::file_time_type mtime;
    bool operator==(const Snapshot&) const = default;
};

Snapshot snap(const fs::path& p) {
    return {read_file(p), fs::last_write_time(p)};
}

TEST_F(FolderRun, CopiesIntoSortedAndLeavesSourcesAlone) {
    const fs::path a = doc("a.pdf", {invoice("Алфа", "1", 10.0, "2026-01-02")});
    const fs::path b = doc("sub/b.JPG", {invoice("Алфа", "1", 10.0, "2026-01-02")});
    const fs::path c = doc("c.pdf", {invoice("Бета", "2", 5.0, "2026-02-03")});
    const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
    for (const auto& p : {a, b, c})
        fs::last_write_time(p, old_time);
    std::map<fs::path, Snapshot> before;
    for (const auto& p : {a, b, c})
        before[p] = snap(p);
    // A copy left by an earlier run is replaced.
    write_file(root_ / "_sorted/2026-01/2026-01-02_Алфа_1.pdf", "stale");

    const RunReport r = run(/*apply=*/true);
    EXPECT_TRUE(r.error.empty()) << r.error;
    EXPECT_TRUE(r.applied);
    for (const auto& p : {a, b, c})
        EXPECT_EQ(snap(p), before[p]) << p;

    const fs::path sorted = root_ / "_sorted";
    EXPECT_EQ(snap(sorted / "2026-01/2026-01-02_Алфа_1.pdf"), before[a]);
    EXPECT_EQ(snap(sorted / "_duplicates/2026-01-02_Алфа_1.jpg"), before[b]);
    EXPECT_EQ(snap(sorted / "2026-02/2026-02-03_Бета_2.pdf"), before[c]);
    // Nothing else: no temporary copies left behind.
    int files = 0;
    for (const auto& e : fs::recursive_directory_iterator(sorted))
        files += e.is_regular_file();
    EXPECT_EQ(files, 3);

    // A second run reads only the sources again, never its own copies.
    reads_.clear();
    const RunReport again = run(true);
    EXPECT_EQ(again.total(), 3u);
    EXPECT_TRUE(again.applied);
}

TEST_F(FolderRun, CopyErrorStopsTheRunAndNamesTheFile) {
    doc("a.pdf", {invoice("Алфа", "1", 10.0, "2026-01-02")});
    doc("b.pdf", {invoice("Бета", "2", 10.0, "2026-02-02")});
    doc("c.pdf", {invoice("Гама", "3", 10.0, "2026-03-02")});
    // b's final name is taken by a folder: the copy is written aside but cannot take the name.
    const fs::path blocked = root_ / "_sorted/2026-02/2026-02-02_Бета_2.pdf";
    fs::create_directories(blocked);

    const RunReport r = run(true);
    EXPECT_FALSE(r.applied);
    EXPECT_NE(r.error.find("b.pdf"), std::string::npos) << r.error;
    EXPECT_EQ(r.total(), 3u);
    EXPECT_TRUE(fs::exists(root_ / "_sorted/2026-01/2026-01-02_Алфа_1.pdf"));
    EXPECT_TRUE(fs::is_directory(blocked));
    EXPECT_FALSE(fs::exists(root_ / "_sorted/2026-03"));  // the run stopped at b
    int files = 0;
    for (const auto& e : fs::recursive_directory_iterator(root_ / "_sorted")) {
        files += e.is_regular_file();
    }
    EXPECT_EQ(files, 1);  // no half-made copy left under any name

    // A folder that cannot be made (a file stands in its place) also stops with the file's name.
    fs::remove_all(root_ / "_sorted");
    write_file(root_ / "_sorted/2026-01", "not a folder");
    const RunReport r2 = run(true);
    EXPECT_FALSE(r2.applied);
    EXPECT_NE(r2.error.find("a.pdf"), std::string::npos) << r2.error;
}

TEST_F(FolderRun, SortedLinkedBackIntoSourcesNeverOverwritesADocument) {
    const fs::path src =
        doc("2026-03/2026-03-05_Алфа_1.pdf", {invoice("Алфа", "1", 1.0, "2026-03-05")});
    const Snapshot before = snap(src);
    fs::create_directory_symlink(root_, root_ / "_sorted");

    const RunReport r = run(true);
    EXPECT_FALSE(r.applied);
    EXPECT_NE(r.error.find("„_sorted“"), std::string::npos) << r.error;
    EXPECT_EQ(snap(src), before);
}

}  // namespace
}  // namespace tavrix::run
